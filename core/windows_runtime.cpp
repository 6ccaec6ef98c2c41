// The Windows build's C++ runtime (mingw-w64 GCC on winpthreads) destroys a thread's
// `thread_local` objects only after it has freed the storage they live in. Qt keeps one such
// object per thread: the stack of its regular expression JIT, made when a thread first runs a
// JIT-compiled pattern. Any thread that did (ours, or Qt's own code on it: name filters, the
// system proxy's bypass list) then reads freed memory as it ends: a crash on Windows, and under
// Wine a lock of the runtime left held, so that the process never ends. Patterns run without
// the JIT never make that object, so the Windows build turns it off before the first pattern.
#include <QtGlobal>

#if defined(Q_OS_WIN) && defined(Q_CC_GNU)

#include <QByteArray>
#include <QRegularExpression>

namespace {

constexpr char JIT_SETTING[] = "QT_ENABLE_REGEXP_JIT";

void regex_jit_off()
{
    const bool was_set = qEnvironmentVariableIsSet(JIT_SETTING);
    const QByteArray before = qgetenv(JIT_SETTING);
    qputenv(JIT_SETTING, "0");
    // Qt reads the setting once, when it compiles its first pattern.
    QRegularExpression(QStringLiteral("off")).optimize();
    // The programs this one starts get the environment it was given.
    if (was_set)
        qputenv(JIT_SETTING, before);
    else
        qunsetenv(JIT_SETTING);
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(regex_jit_off)

#endif

// Named on the link line of every Windows program, so that this file is always linked in.
extern "C" {
extern const int jov_windows_runtime_guard;
const int jov_windows_runtime_guard = 0;
}
