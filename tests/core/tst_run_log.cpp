// The run's log file: written line by line while the run goes on, the newest files kept, the
// token never in clear, the folder where the platform keeps such state.
#include "core/run_log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace jov;

namespace {

// The file's text, with the line ends read back as the log writes them in text mode (CR LF on
// Windows) given as line feeds.
QByteArray read_all(const QString& path)
{
    // A file that cannot be opened gives the same empty result as an empty file, so a check that
    // something is absent proves nothing without a second check that something is present.
    QFile f(path);
    return f.open(QIODevice::ReadOnly | QIODevice::Text) ? f.readAll() : QByteArray();
}

// Gives bare file names, not paths, and takes any .log file, so files that are not the log's own
// are listed as well.
QStringList log_files(const QString& folder)
{
    return QDir(folder).entryList({ QStringLiteral("*.log") }, QDir::Files, QDir::Name);
}

} // namespace

// All tests work on the one RunLog::instance(), through run_log() or directly, and read the
// outcome back from the file and from text().
class TestRunLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void each_line_is_in_the_file_at_once();
    void names_are_unique_and_dated();
    void rotation_keeps_the_newest_data();
    void rotation_keeps_the_newest();
    void token_is_masked_data();
    void token_is_masked();
    void folder_follows_xdg_state_home_data();
    void folder_follows_xdg_state_home();
    void named_file_is_appended();
};

// Qt Test runs this after each test function and each data row, also after a failed one. The
// instance lives as long as the process, so without it an open file or a registered token would
// carry over into the next row.
void TestRunLog::cleanup()
{
    RunLog::instance().close();
    RunLog::instance().reset();
}

void TestRunLog::each_line_is_in_the_file_at_once()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RunLog& log = RunLog::instance();
    QVERIFY(log.open_in_folder(dir.path()));
    const QString path = log.path();
    QVERIFY(path.startsWith(dir.path()));
    // Read by another handle while the file is still open: nothing waits in a buffer.
    run_log(QStringLiteral("Starting download"));
    QVERIFY(read_all(path).endsWith("Starting download\n"));
    run_log(QStringLiteral("Cause: no data for 30 seconds"));
    const QByteArray text = read_all(path);
    QVERIFY(text.endsWith(" Cause: no data for 30 seconds\n"));
    // One line feed per call and nothing else: the file has no heading of its own, and the first
    // line was not written again with the second.
    QCOMPARE(text.count('\n'), 2);
    // Each line carries its time.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                                              "Starting download\\n"))
                .match(QString::fromUtf8(text))
                .hasMatch());
    // Several lines in one call are several lines in the file; the memory keeps them too.
    run_log(QStringLiteral("one\ntwo"));
    // The two lines above plus the two from this call make four.
    QCOMPARE(read_all(path).count('\n'), 4);
    // The text kept in memory differs from the file: no times, and line feeds only between the
    // lines, none after the last.
    QCOMPARE(
        log.text(), QStringLiteral("Starting download\nCause: no data for 30 seconds\none\ntwo"));
}

void TestRunLog::names_are_unique_and_dated()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RunLog& log = RunLog::instance();
    // Two runs in one second (here: one process twice) get files of their own.
    QVERIFY(log.open_in_folder(dir.path()));
    // The path is copied before the second opening, since path() names the current file only.
    // There is no close() in between: opening again has to switch files by itself.
    const QString first = log.path();
    QVERIFY(log.open_in_folder(dir.path()));
    const QString second = log.path();
    QVERIFY(first != second);
    QCOMPARE(log_files(dir.path()).size(), 2);
    // A name such as jov-installer_2020-01-01_10-00-00-000_100.log fits. The optional group before
    // .log leaves room for a further number, as in _100-2.log.
    const QRegularExpression shape(QStringLiteral(
        "^jov-installer_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d-\\d{3}_\\d+(-\\d+)?\\.log$"));
    for (const QString& name : log_files(dir.path()))
        QVERIFY2(shape.match(name).hasMatch(), qPrintable(name));
}

void TestRunLog::rotation_keeps_the_newest_data()
{
    QTest::addColumn<int>("earlier"); // files of earlier runs
    QTest::addColumn<int>("kept"); // files of runs afterwards, this one included
    // The file opened by the test counts too: 5 earlier ones and the new one make 6, and nothing
    // is removed. This needs a limit of at least 6.
    QTest::newRow("fewer than the limit") << 5 << 6;
    QTest::newRow("one below the limit") << RUN_LOG_KEEP - 1 << RUN_LOG_KEEP;
    // Here the new file is one too many, so exactly one earlier file has to go.
    QTest::newRow("at the limit") << RUN_LOG_KEEP << RUN_LOG_KEEP;
    // Holds while RUN_LOG_KEEP is at most 36, the 35 earlier files and the new one; a higher limit
    // needs more files here.
    QTest::newRow("far beyond") << 35 << RUN_LOG_KEEP;
}

void TestRunLog::rotation_keeps_the_newest()
{
    QFETCH(int, earlier);
    QFETCH(int, kept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList old_names;
    for (int i = 0; i < earlier; ++i) {
        // The first name is jov-installer_2020-01-01_10-00-00-000_100.log, the 35th has day 35 and
        // ends in _134. That is no real date, but the two-digit day keeps the order by name the
        // same as the order of creation.
        const QString name = QStringLiteral("jov-installer_2020-01-%1_10-00-00-000_%2.log")
                                 .arg(i + 1, 2, 10, QLatin1Char('0'))
                                 .arg(100 + i);
        QFile f(QDir(dir.path()).filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        old_names << name;
    }
    // Files that are not ours stay whatever their number.
    for (const QString& other : { QStringLiteral("notes.log"), QStringLiteral("readme.txt") }) {
        // One of them shares the .log ending with the run logs and the other does not, so neither
        // the ending alone nor the folder may decide what is removed.
        QFile f(QDir(dir.path()).filePath(other));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    RunLog& log = RunLog::instance();
    QVERIFY(log.open_in_folder(dir.path()));
    const QStringList after = log_files(dir.path());
    QVERIFY(after.contains(QStringLiteral("notes.log")));
    QVERIFY(QFileInfo::exists(QDir(dir.path()).filePath(QStringLiteral("readme.txt"))));
    QStringList ours = after;
    // notes.log is in the listing because of its ending and would make the count one too high.
    ours.removeAll(QStringLiteral("notes.log"));
    QCOMPARE(ours.size(), kept);
    // The file just opened must survive its own clean-up.
    QVERIFY(ours.contains(QFileInfo(log.path()).fileName()));
    // The oldest went; the newest of the earlier ones stayed.
    const QStringList expected_old = old_names.mid(old_names.size() - (kept - 1));
    for (const QString& name : expected_old)
        QVERIFY2(ours.contains(name), qPrintable(name));
}

void TestRunLog::token_is_masked_data()
{
    QTest::addColumn<QString>("token_text");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("never");
    QTest::newRow("one token") << QStringLiteral("GammaSecret")
                               << QStringLiteral("Arguments: list --token GammaSecret")
                               << QStringList { QStringLiteral("GammaSecret") };
    // The field holds two tokens with a comma between them, and the line has one of them in
    // another case than it was typed.
    QTest::newRow("several, one written in lower case")
        << QStringLiteral("alphaKey, BetaKey") << QStringLiteral("unlocked betakey and alphaKey")
        << QStringList { QStringLiteral("betakey"), QStringLiteral("alphaKey") };
    QTest::newRow("the whole field as typed")
        << QStringLiteral("k1 k2") << QStringLiteral("Token field: k1 k2")
        << QStringList { QStringLiteral("k1"), QStringLiteral("k2") };
}

void TestRunLog::token_is_masked()
{
    QFETCH(QString, token_text);
    QFETCH(QString, line);
    QFETCH(QStringList, never);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RunLog& log = RunLog::instance();
    QVERIFY(log.open_in_folder(dir.path()));
    // The token is made known before the line is logged; lines written earlier are not covered by
    // this test.
    log.add_token(token_text);
    run_log(line);
    const QString written = QString::fromUtf8(read_all(log.path()));
    for (const QString& secret : never) {
        // The file and the text in memory are checked apart, and without regard to case, so a
        // token written differently is still found.
        QVERIFY2(!written.contains(secret, Qt::CaseInsensitive), qPrintable(written));
        QVERIFY2(!log.text().contains(secret, Qt::CaseInsensitive), qPrintable(log.text()));
    }
    // Without this check an empty or unreadable file would pass the loop above. It shows that the
    // line was written, with a mark in place of the token.
    QVERIFY2(written.contains(QStringLiteral("[hidden, ")), qPrintable(written));
}

void TestRunLog::folder_follows_xdg_state_home_data()
{
    QTest::addColumn<QString>("state_home"); // "{tmp}" is a temporary folder
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("expected");
    // The rows are built before the test has its temporary folder, so they hold a placeholder that
    // the test fills in.
    QTest::newRow("XDG_STATE_HOME set") << QStringLiteral("{tmp}/state") << QStringLiteral("{tmp}")
                                        << QStringLiteral("{tmp}/state/jov-installer/logs");
    QTest::newRow("unset: under the home folder")
        << QString() << QStringLiteral("{tmp}")
        << QStringLiteral("{tmp}/.local/state/jov-installer/logs");
    QTest::newRow("relative: ignored") << QStringLiteral("state") << QStringLiteral("{tmp}")
                                       << QStringLiteral("{tmp}/.local/state/jov-installer/logs");
}

void TestRunLog::folder_follows_xdg_state_home()
{
#ifdef Q_OS_WIN
    QSKIP("Windows keeps the logs under the local application-data folder");
#endif
    QFETCH(QString, state_home);
    QFETCH(QString, home);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto fill = [&](QString s) { return s.replace(QStringLiteral("{tmp}"), dir.path()); };
    const QByteArray old_state = qgetenv("XDG_STATE_HOME");
    const QByteArray old_home = qgetenv("HOME");
    // qgetenv() gives an empty value both for an unset variable and for one set to nothing; only
    // this flag tells which of the two to put back.
    const bool had_state = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    if (state_home.isEmpty())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", fill(state_home).toUtf8());
    qputenv("HOME", fill(home).toUtf8());
    // Everything that depends on the environment happens here, and the results are kept in locals.
    // The checks wait until the variables are restored, because a failing QCOMPARE returns at once
    // and would leave the changed values to later tests.
    const QString folder = default_run_log_folder();
    RunLog& log = RunLog::instance();
    const bool opened = log.open_in_folder(folder);
    const QString path = log.path();
    log.close();
    if (had_state)
        qputenv("XDG_STATE_HOME", old_state);
    else
        qunsetenv("XDG_STATE_HOME");
    qputenv("HOME", old_home);
    QCOMPARE(folder, fill(expected));
    // None of the folders below the temporary one exist beforehand, so opening has to create the
    // whole chain.
    QVERIFY(opened);
    QCOMPARE(QFileInfo(path).absolutePath(), fill(expected));
}

void TestRunLog::named_file_is_appended()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = QDir(dir.path()).filePath(QStringLiteral("deep/er/run.txt"));
    RunLog& log = RunLog::instance();
    QVERIFY(log.open_file(path));
    run_log(QStringLiteral("first run"));
    // The same path is opened a second time; the first line must still be there afterwards, so
    // opening may not truncate.
    QVERIFY(log.open_file(path));
    run_log(QStringLiteral("second run"));
    const QByteArray text = read_all(path);
    QVERIFY(text.contains("first run\n"));
    QVERIFY(text.contains("second run\n"));
    // A file that cannot be made leaves the run without a file, not without its lines.
    QVERIFY(!log.open_file(QDir(dir.path()).filePath(QStringLiteral("deep"))));
    QVERIFY(log.path().isEmpty());
    run_log(QStringLiteral("kept in memory"));
    QVERIFY(log.text().endsWith(QStringLiteral("kept in memory")));
}

QTEST_GUILESS_MAIN(TestRunLog)
#include "tst_run_log.moc"
