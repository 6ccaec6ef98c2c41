#include "platform/processes/process_run.h"

#include "platform/system/win_util.h"

#include <vector>

namespace jov::platform {

namespace {

// An attribute list that limits which handles a child inherits, deleted on every way out.
// Without it a child started at the same moment by another thread could inherit our pipe and
// keep it open.
class InheritList {
public:
    InheritList(HANDLE* handles, std::size_t count)
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0)
            return;
        _buffer.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(_buffer.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
            return;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                count * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list);
            return;
        }
        _list = list;
    }
    ~InheritList()
    {
        if (_list)
            DeleteProcThreadAttributeList(_list);
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return _list; }

private:
    std::vector<unsigned char> _buffer;
    LPPROC_THREAD_ATTRIBUTE_LIST _list = nullptr;
};

} // namespace

std::string system_program_path(const std::string& file_name)
{
    return win::narrow(win::system_folder_path(win::widen(file_name)));
}

std::optional<CapturedRun> run_hidden_capture(const std::string& program,
    const std::vector<std::string>& args, std::chrono::milliseconds time_limit)
{
    const std::wstring application = win::widen(program);
    if (application.empty())
        return std::nullopt;
    std::wstring command_line = win::widen(windows_command_line(program, args));

    SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE read_raw = nullptr;
    HANDLE write_raw = nullptr;
    if (!CreatePipe(&read_raw, &write_raw, &inheritable, 0))
        return std::nullopt;
    win::Handle read_end(read_raw);
    win::Handle write_end(write_raw);
    if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0))
        return std::nullopt;
    win::Handle no_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
        &inheritable, OPEN_EXISTING, 0, nullptr));

    HANDLE inherited[2] = { write_end.get(), no_input.get() };
    InheritList inherit_list(inherited, no_input ? 2 : 1);

    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = inherit_list.get() ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = no_input ? no_input.get() : nullptr;
    startup.StartupInfo.hStdOutput = write_end.get();
    startup.StartupInfo.hStdError = write_end.get();
    startup.lpAttributeList = inherit_list.get();
    const DWORD flags = CREATE_NO_WINDOW | (inherit_list.get() ? EXTENDED_STARTUPINFO_PRESENT : 0);

    PROCESS_INFORMATION info {};
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
            nullptr, nullptr, &startup.StartupInfo, &info))
        return std::nullopt;
    win::Handle process(info.hProcess);
    win::Handle thread(info.hThread);
    // Only the child holds the write end from here on, so the pipe ends when the child does.
    write_end.reset();
    no_input.reset();

    // An anonymous pipe cannot be waited on: what it holds is read as it comes, between short
    // waits on the process, so the pipe never fills and the time limit holds.
    CapturedRun run;
    char buffer[4096];
    const auto drain = [&] {
        for (;;) {
            DWORD available = 0;
            if (!PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr)
                || available == 0)
                return;
            DWORD got = 0;
            if (!ReadFile(read_end.get(), buffer, sizeof buffer, &got, nullptr) || got == 0)
                return;
            run.output.append(buffer, got);
        }
    };
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(time_limit.count());
    for (;;) {
        drain();
        if (WaitForSingleObject(process.get(), 10) == WAIT_OBJECT_0)
            break;
        if (GetTickCount64() >= deadline) {
            TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), 5000);
            return std::nullopt;
        }
    }
    drain(); // what it wrote just before it ended
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.get(), &exit_code))
        return std::nullopt;
    run.exit_code = exit_code;
    return run;
}

StartResult start_program(const std::string& program, const std::string& working_folder)
{
    const std::wstring application = win::widen(program);
    if (application.empty())
        return { false, win::error_text(ERROR_FILE_NOT_FOUND) };
    std::wstring command_line = L"\"" + application + L"\"";
    const std::wstring folder = win::widen(working_folder);

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
            nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &info))
        return { false, win::error_text(GetLastError()) };
    // The launcher runs on its own; our handles to it are not needed.
    win::Handle process(info.hProcess);
    win::Handle thread(info.hThread);
    return { true, {} };
}

} // namespace jov::platform
