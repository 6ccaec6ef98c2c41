/*
 * Checks that clearing the update-suppress flag writes the exact bytes, into the right app-data
 * folders, and goes on when one folder fails. The folder tests point APPDATA or HOME at a
 * temporary tree through EnvVar, take the time before and after the call, and pass both to
 * check_flag_file(). That reads the time stamp out of the file and rebuilds the whole expected
 * text around it. The environment belongs to the whole process, so an EnvVar has to be alive
 * during the call and gone before the next test.
 */
#include "core/install/update_suppress.h"
#include "support/fake_launcher.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>
#include <QtTest>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace jov;
using namespace jov::test;

namespace {

const QString FLAG = QStringLiteral("jov-cig-update-suppress.json");

// Sets (or, for a null value, removes) an environment variable for one test.
class EnvVar {
public:
    // The old value is saved in the initialisers, before the body changes it. qgetenv() gives an
    // empty array both for an unset and for an empty variable, so _had keeps the two apart.
    EnvVar(const char* name, const QString& value)
        : _name(name)
        , _had(qEnvironmentVariableIsSet(name))
        , _old(qgetenv(name))
    {
        // Null and empty differ here: a null QString unsets the variable, an empty one that is not
        // null sets it to an empty value.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toUtf8());
    }
    // Runs on every way out of a test, also when a failed QVERIFY returns early, so no changed
    // variable reaches the next test.
    ~EnvVar()
    {
        if (_had)
            qputenv(_name, _old);
        else
            qunsetenv(_name);
    }

private:
    // Only the pointer is kept, so the name has to outlive the object; the string literals used
    // here do.
    const char* _name;
    bool _had;
    QByteArray _old;
};

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lines end in CRLF, and there is no line end after the closing brace. cleared_by goes in as it
// stands, so a caller has to pass it already escaped for JSON.
QByteArray expected_bytes(const QByteArray& stamp, const QByteArray& cleared_by)
{
    return "{\r\n  \"suppressed\": false,\r\n  \"updatedAt\": \"" + stamp
        + "\",\r\n  \"clearedBy\": \"" + cleared_by + "\"\r\n}";
}

// The file must be exactly the cleared flag, written between `before` and `after`; gives its
// time stamp.
QByteArray check_flag_file(const QString& path, const QDateTime& before, const QDateTime& after,
    const QByteArray& cleared_by = QByteArrayLiteral("jov-installer"))
{
    // A file that cannot be read gives no bytes and fails at the time stamp below. Failures are
    // logged and returned as an empty array, because QVERIFY returns without a value and cannot be
    // used in a function like this one.
    const QByteArray bytes = read_all(path);
    static const QRegularExpression stamp_re(
        QStringLiteral("\"updatedAt\": \"(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)\""));
    const QRegularExpressionMatch m = stamp_re.match(QString::fromLatin1(bytes));
    if (!m.hasMatch()) {
        qWarning("no time stamp in %s: %s", qPrintable(path), bytes.constData());
        return {};
    }
    const QByteArray stamp = m.captured(1).toLatin1();
    QDateTime when = QDateTime::fromString(m.captured(1), Qt::ISODate);
    // The stamp has whole seconds only. A call begun at 10:00:00.750 may write 10:00:00, which
    // looks earlier than its start, so the milliseconds are taken off `before`.
    if (when.toUTC() < before.addMSecs(-before.time().msec()) || when.toUTC() > after) {
        qWarning("time stamp %s outside the call", stamp.constData());
        return {};
    }
    // The stamp alone is not enough: a changed key, blank or line end anywhere in the file fails
    // as well.
    if (bytes != expected_bytes(stamp, cleared_by)) {
        qWarning("unexpected bytes: %s", bytes.toHex().constData());
        return {};
    }
    return stamp;
}

} // namespace

class TestUpdateSuppress : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void file_bytes_data();
    void file_bytes();
    void folders_data();
    void folders();
    void base_folder_data();
    void base_folder();
    void failing_folder_does_not_stop_the_next_data();
    void failing_folder_does_not_stop_the_next();
};

void TestUpdateSuppress::file_bytes_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("bytes");

    // Month, day, hour, minute and second all have one digit, so the rows also check the leading
    // zeros.
    const QDateTime utc(QDate(2024, 3, 5), QTime(7, 8, 9), QTimeZone::utc());
    QTest::newRow("installer") << utc << QStringLiteral("jov-installer")
                               << QByteArray("{\r\n"
                                             "  \"suppressed\": false,\r\n"
                                             "  \"updatedAt\": \"2024-03-05T07:08:09Z\",\r\n"
                                             "  \"clearedBy\": \"jov-installer\"\r\n"
                                             "}");
    // One hour behind UTC, 23:59:59 on the last day of 2031 is 00:59:59 on the first of 2032. The
    // 999 milliseconds are cut off; rounding would give 01:00:00.
    QTest::newRow("time with an offset is written in UTC")
        << QDateTime(QDate(2031, 12, 31), QTime(23, 59, 59, 999), QTimeZone(-3600))
        << QStringLiteral("x") << expected_bytes("2032-01-01T00:59:59Z", "x");
    // The quote and the backslash are escaped, the slash is not.
    QTest::newRow("quote and backslash") << utc << QStringLiteral("a\"b\\c/d")
                                         << expected_bytes("2024-03-05T07:08:09Z", "a\\\"b\\\\c/d");
    QTest::newRow("control characters")
        << utc << QStringLiteral("\n\r\t\b\f") + QChar(0x01) + QChar(0x1f) + QChar(0x7f)
        << expected_bytes("2024-03-05T07:08:09Z", "\\n\\r\\t\\b\\f\\u0001\\u001f\\u007f");
    // Characters outside ASCII are escaped, so the bytes are the same whichever encoding a reader
    // assumes.
    QTest::newRow("outside ASCII") << utc << QStringLiteral("caf\u00e9 \u20ac")
                                   << expected_bytes("2024-03-05T07:08:09Z", "caf\\u00e9 \\u20ac");
    // The four UTF-8 bytes are U+1F600. Less 0x10000 that leaves 0xF600: the upper ten bits, 0x3D,
    // give d83d and the lower ten, 0x200, give de00.
    QTest::newRow("outside the BMP as a surrogate pair")
        << utc << QString::fromUtf8("\xf0\x9f\x98\x80")
        << expected_bytes("2024-03-05T07:08:09Z", "\\ud83d\\ude00");
    QTest::newRow("empty source") << utc << QString() << expected_bytes("2024-03-05T07:08:09Z", "");
}

void TestUpdateSuppress::file_bytes()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, source);
    QFETCH(QByteArray, bytes);
    QCOMPARE(cig_update_suppress_bytes(when, source), bytes);
}

void TestUpdateSuppress::folders_data()
{
    QTest::addColumn<QStringList>("existing"); // app-data folders there before the call
    QTest::addColumn<QStringList>("written"); // folders holding the flag afterwards

    // In the rows below the first folder is written in every case and made if it is missing; the
    // other two get the flag only if they already exist.
    const QString rc = QStringLiteral("rsirclauncher");
    const QString spaced = QStringLiteral("RSI Launcher");
    const QString plain = QStringLiteral("rsilauncher");
    QTest::newRow("none: the first is made") << QStringList() << QStringList { rc };
    QTest::newRow("all three") << QStringList { rc, spaced, plain }
                               << QStringList { rc, spaced, plain };
    QTest::newRow("only RSI Launcher") << QStringList { spaced } << QStringList { rc, spaced };
    QTest::newRow("only rsilauncher") << QStringList { plain } << QStringList { rc, plain };
    // The ":file" ending is a mark for folders() to make a file of that name; it is not part of
    // the name.
    QTest::newRow("a file named like a folder is no folder")
        << QStringList { QStringLiteral("rsilauncher:file") } << QStringList { rc };
}

void TestUpdateSuppress::folders()
{
    QFETCH(QStringList, existing);
    QFETCH(QStringList, written);

    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    // The base folder itself is missing at first.
    const QString base = dir.path(QStringLiteral("Roaming"));
    const EnvVar appdata("APPDATA", native(base));
    for (const QString& name : existing) {
        // chopped(5) takes the five characters of ":file" off again.
        if (name.endsWith(QStringLiteral(":file")))
            QVERIFY(
                !make_file(base + QLatin1Char('/') + name.chopped(5), "not a folder").isEmpty());
        else
            QVERIFY(!make_folder(base + QLatin1Char('/') + name).isEmpty());
        // An earlier flag that held updates back is replaced.
        if (!name.endsWith(QStringLiteral(":file")))
            QVERIFY(!make_file(
                base + QLatin1Char('/') + name + QLatin1Char('/') + FLAG, "{\"suppressed\": true}")
                         .isEmpty());
    }

    // Taken after the setup, so the allowed span for the time stamp covers the call and nothing
    // else.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    clear_cig_update_suppress();
    const QDateTime after = QDateTime::currentDateTimeUtc();

    QByteArray stamp;
    // Goes over all three names and not only the expected ones, so a folder made without need is
    // noticed as well.
    for (const QString& name : { QStringLiteral("rsirclauncher"), QStringLiteral("RSI Launcher"),
             QStringLiteral("rsilauncher") }) {
        const QString folder = base + QLatin1Char('/') + name;
        if (!written.contains(name)) {
            // Asks for a folder, not for mere existence: in the ":file" row a plain file of that
            // name is there and has to be accepted.
            QVERIFY2(!QFileInfo(folder).isDir(), qPrintable(name));
            continue;
        }
        const QByteArray this_stamp
            = check_flag_file(folder + QLatin1Char('/') + FLAG, before, after);
        QVERIFY2(!this_stamp.isEmpty(), qPrintable(name));
        // One time stamp for all, and nothing else left behind (written whole, then renamed).
        if (!stamp.isEmpty())
            QCOMPARE(this_stamp, stamp);
        stamp = this_stamp;
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList { FLAG });
    }
}

void TestUpdateSuppress::base_folder_data()
{
    QTest::addColumn<QString>("appdata"); // null: unset

    // A QString made without arguments is null, which EnvVar takes as "unset"; the literal below
    // is empty but not null.
    QTest::newRow("APPDATA unset") << QString();
    QTest::newRow("APPDATA empty") << QStringLiteral("");
}

void TestUpdateSuppress::base_folder()
{
#ifdef Q_OS_WIN
    QSKIP("without APPDATA the folder is below the user's profile, which a test cannot move");
#endif
    QFETCH(QString, appdata);

    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const EnvVar env("APPDATA", appdata);
    const EnvVar home("HOME", dir.path(QStringLiteral("home")));
    // Only the home folder itself is made. The AppData/Roaming part below it is missing, so the
    // call has to create the whole chain.
    QVERIFY(!dir.folder(QStringLiteral("home")).isEmpty());

    const QDateTime before = QDateTime::currentDateTimeUtc();
    // Passes a source of its own, which has to turn up as "clearedBy" in the file.
    clear_cig_update_suppress(QStringLiteral("tests"));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    QVERIFY(!check_flag_file(dir.path(QStringLiteral("home/AppData/Roaming/rsirclauncher/")) + FLAG,
        before, after, "tests")
                 .isEmpty());
}

void TestUpdateSuppress::failing_folder_does_not_stop_the_next_data()
{
    QTest::addColumn<QString>("obstacle");

    // A file where the first folder should be: the folder cannot be made.
    QTest::newRow("first folder is a file") << QStringLiteral("folder is a file");
    // A folder where the flag file should be: it cannot be replaced.
    QTest::newRow("flag cannot be replaced") << QStringLiteral("flag is a folder");
    QTest::newRow("first folder read-only") << QStringLiteral("read-only");
}

void TestUpdateSuppress::failing_folder_does_not_stop_the_next()
{
    QFETCH(QString, obstacle);
#ifdef Q_OS_WIN
    if (obstacle == QStringLiteral("read-only"))
        QSKIP("the read-only attribute of a Windows folder does not keep files out of it");
#else
    if (obstacle == QStringLiteral("read-only") && geteuid() == 0)
        QSKIP("permissions do not keep the superuser from writing");
#endif

    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const QString base = dir.path(QStringLiteral("Roaming"));
    const EnvVar appdata("APPDATA", native(base));
    const QString first = base + QStringLiteral("/rsirclauncher");
    // These two must exist beforehand, as a missing one would be passed over and the test could
    // not see whether the call went on after the failure.
    QVERIFY(!make_folder(base + QStringLiteral("/RSI Launcher")).isEmpty());
    QVERIFY(!make_folder(base + QStringLiteral("/rsilauncher")).isEmpty());
    if (obstacle == QStringLiteral("folder is a file")) {
        QVERIFY(!make_file(first, "in the way").isEmpty());
    } else if (obstacle == QStringLiteral("flag is a folder")) {
        // The extra folder "x" keeps the obstacle from being empty, so it cannot simply be removed
        // or renamed over.
        QVERIFY(!make_folder(first + QLatin1Char('/') + FLAG + QStringLiteral("/x")).isEmpty());
    } else {
        QVERIFY(!make_folder(first).isEmpty());
        // The owner may still list and enter the folder but not create anything in it.
        QVERIFY(QFile::setPermissions(first, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }

    const QDateTime before = QDateTime::currentDateTimeUtc();
    clear_cig_update_suppress();
    const QDateTime after = QDateTime::currentDateTimeUtc();
    // Gives the right to write back so that the temporary tree can be deleted. It stands before
    // the checks because a failed QVERIFY leaves the function at once.
    QFile::setPermissions(
        first, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // isFile() is false both for a missing flag and for a folder in its place, so one check serves
    // all three obstacles.
    QVERIFY(!QFileInfo(first + QLatin1Char('/') + FLAG).isFile());
    QVERIFY(
        !check_flag_file(base + QStringLiteral("/RSI Launcher/") + FLAG, before, after).isEmpty());
    QVERIFY(
        !check_flag_file(base + QStringLiteral("/rsilauncher/") + FLAG, before, after).isEmpty());
    // The file in the way must be left as it was, neither replaced nor emptied.
    if (obstacle == QStringLiteral("folder is a file"))
        QCOMPARE(read_all(first), QByteArray("in the way"));
}

QTEST_GUILESS_MAIN(TestUpdateSuppress)
#include "tst_update_suppress.moc"
