#include "platform/files/file_ops.h"

#include "platform/files/file_ops_native.h"

#include <chrono>
#include <thread>

namespace jov::platform {

namespace {
std::atomic<FileProbeHook> probe_hook { nullptr };
} // namespace

void set_file_probe_hook(FileProbeHook hook)
{
    probe_hook.store(hook);
}

bool file_probe(FileProbe where, const std::string& path_utf8)
{
    const FileProbeHook hook = probe_hook.load(std::memory_order_acquire);
    return hook && hook(where, path_utf8);
}

FileStep replace_file(
    const std::string& from_utf8, const std::string& to_utf8, const std::atomic_bool* stop)
{
    // A virus scanner or indexer opens a freshly closed file for a moment; only a refusal that
    // outlasts that is the user's to deal with. A stop request is not kept waiting that long.
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(REPLACE_RETRY_MS);
    for (;;) {
        const native::ReplaceStep attempt = native::replace_once(from_utf8, to_utf8);
        if (!attempt.held)
            return attempt.step;
        // A stop request ends the wait whenever it comes; the refusal is then no longer news.
        if (stop && stop->load())
            return { FileStepResult::failed, "stopped" };
        if (std::chrono::steady_clock::now() >= deadline)
            return attempt.step;
        std::this_thread::sleep_for(std::chrono::milliseconds(REPLACE_RETRY_PAUSE_MS));
    }
}

CopyStep link_or_copy(
    const std::string& from_utf8, const std::string& to_utf8, const std::atomic_bool* stop)
{
    CopyStep step;
    const native::LinkStep link = native::hard_link(from_utf8, to_utf8);
    if (link.outcome == native::LinkOutcome::linked) {
        step.method = CopyMethod::hard_link;
        return step;
    }
    if (link.outcome == native::LinkOutcome::name_taken) {
        static_cast<FileStep&>(step) = link.error;
        return step;
    }
    // FAT and exFAT know no links, a link across volumes is refused, some shares refuse them
    // and protected_hardlinks refuses one to a file of another owner: a copy still works there.
    static_cast<FileStep&>(step) = copy_file_keep_times(from_utf8, to_utf8, stop);
    step.method = CopyMethod::copy;
    return step;
}

CopyStep place_copy(const std::string& from_utf8, const std::string& to_utf8,
    const std::string& tmp_utf8, const std::atomic_bool* stop)
{
    CopyStep step;
    if (native::hard_link(from_utf8, to_utf8).outcome == native::LinkOutcome::linked) {
        step.method = CopyMethod::hard_link;
        return step;
    }
    // The name is taken, or no link can be made here: the new file is made whole under the
    // temp name first.
    step = link_or_copy(from_utf8, tmp_utf8, stop);
    if (step.ok()) {
        const FileStep renamed = replace_file(tmp_utf8, to_utf8);
        if (!renamed.ok())
            static_cast<FileStep&>(step) = renamed;
    }
    if (!step.ok())
        native::remove_file(tmp_utf8);
    return step;
}

} // namespace jov::platform
