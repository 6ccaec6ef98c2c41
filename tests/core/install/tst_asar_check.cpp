// The archive check on archives packed by @electron/asar (tests/fixtures/asar, made by its
// make_fixtures.sh) and on the broken kinds made from them; then through a whole run: a web
// page, a gzip body or a cut archive served as the build never becomes app.asar.
#include "core/install/asar_check.h"
#include "core/install/install_session.h"
#include "core/launcher/process_check.h"
#include "support/asar_archive.h"
#include "support/fake_launcher.h"
#include "support/loopback_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace jov;
using namespace jov::test;

namespace {

// JOV_TEST_SOURCE_DIR may hold backslashes on Windows, so they are turned into forward slashes
// before the rest is appended. When the variable is unset the path starts at the root, and
// initTestCase() stops the run there.
QString fixture(const QString& name)
{
    return QDir::fromNativeSeparators(qEnvironmentVariable("JOV_TEST_SOURCE_DIR"))
        + QStringLiteral("/tests/fixtures/asar/") + name;
}

// An empty result can mean an empty file or one that could not be opened, so a test whose fixture
// must have content checks for that before using it.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Compared word for word with the message of the run's ending. served_as_the_build() also picks
// the expected failure cause by this text, so a row that carries it expects
// FailureCause::web_page.
const QString WEB_PAGE_SENTENCE = QStringLiteral(
    "The server sent a web page instead of the mod build; a login page or a proxy may be in "
    "the way.");
const QString NOT_ARCHIVE_SENTENCE
    = QStringLiteral("The download is not a complete app.asar archive.");

} // namespace

// Four data-driven pairs. The first two hand files straight to check_asar_file(), the third sends
// fixtures through a download and an InstallSession, and the last holds the support writer's
// archives against a packed fixture and the same check.
class TestAsarCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Qt Test calls this after every data row, also when a failed check has left the test function
    // early, so the override set in served_as_the_build() cannot leak into the next row.
    void cleanup() { set_process_running_override({}); }
    void verdicts_data();
    void verdicts();
    void hostile_indexes_data();
    void hostile_indexes();
    void served_as_the_build_data();
    void served_as_the_build();
    void the_tests_own_archives_data();
    void the_tests_own_archives();
};

void TestAsarCheck::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, which gives one clear message instead
    // of a failure in row after row.
    QVERIFY2(QFileInfo::exists(fixture(QStringLiteral("build.asar"))),
        "the fixtures are missing (JOV_TEST_SOURCE_DIR)");
}

void TestAsarCheck::verdicts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("check");
    QTest::addColumn<QString>("detail"); // a part of the detail for the log
    QTest::newRow("launcher: unpacked entry and link")
        << QStringLiteral("launcher.asar") << int(ArchiveCheck::archive) << QString();
    QTest::newRow("mod build") << QStringLiteral("build.asar") << int(ArchiveCheck::archive)
                               << QString();
    QTest::newRow("web page") << QStringLiteral("web_page.html") << int(ArchiveCheck::web_page)
                              << QStringLiteral("<!DOCTYPE html>");
    QTest::newRow("gzip") << QStringLiteral("gzip.asar.gz") << int(ArchiveCheck::compressed)
                          << QStringLiteral("gzip");
    QTest::newRow("cut inside the header")
        << QStringLiteral("cut_in_header.asar") << int(ArchiveCheck::not_archive)
        << QStringLiteral("inside the asar header");
    QTest::newRow("cut inside the index")
        << QStringLiteral("cut_in_index.asar") << int(ArchiveCheck::not_archive)
        << QStringLiteral("inside the asar index");
    QTest::newRow("cut inside the data")
        << QStringLiteral("cut_in_data.asar") << int(ArchiveCheck::not_archive)
        << QStringLiteral("of the data");
    // A file that cannot be opened has a verdict of its own: it says nothing about the content, so
    // it must not be reported as not_archive.
    QTest::newRow("missing file") << QStringLiteral("no_such.asar") << int(ArchiveCheck::unreadable)
                                  << QString();
}

void TestAsarCheck::verdicts()
{
    QFETCH(QString, name);
    QFETCH(int, check);
    QFETCH(QString, detail);
    const ArchiveVerdict verdict = check_asar_file(fixture(name));
    QCOMPARE(int(verdict.check), check);
    // Every string contains the empty one, so rows without a detail check the verdict alone.
    QVERIFY2(verdict.detail.contains(detail), qPrintable(verdict.detail));
}

void TestAsarCheck::hostile_indexes_data()
{
    // A real header with its index replaced: what a damaged or hostile file may hold.
    QTest::addColumn<QByteArray>("index");
    QTest::newRow("not JSON") << QByteArrayLiteral("{\"files\":");
    // 100000 open brackets: the check has to come back with a verdict instead of exhausting the
    // stack on the nesting.
    QTest::newRow("nested past any folder") << QByteArray(100000, '[');
    QTest::newRow("entry past the end")
        << QByteArrayLiteral("{\"files\":{\"a\":{\"size\":50,\"offset\":\"1000\"}}}");
    // Bytes 0 to 5 would fit into the 16 bytes of data, so only the type of the size can make this
    // entry fail.
    QTest::newRow("size a string")
        << QByteArrayLiteral("{\"files\":{\"a\":{\"size\":\"5\",\"offset\":\"0\"}}}");
    // Twenty nines exceed the largest unsigned 64-bit number, 18446744073709551615, so the offset
    // must be refused and not wrapped round to a small one that fits.
    QTest::newRow("offset past 64 bits") << QByteArrayLiteral(
        "{\"files\":{\"a\":{\"size\":1,\"offset\":\"99999999999999999999\"}}}");
    QTest::newRow("folder without files") << QByteArrayLiteral("{\"files\":{\"a\":{}}}");
}

void TestAsarCheck::hostile_indexes()
{
    QFETCH(QByteArray, index);
    QByteArray padded = index;
    // The index is filled up to a multiple of four, but its stated length stays that of the
    // unpadded text. For "entry past the end" the index has 43 bytes and is padded to 44, so the
    // four numbers are 4, 52, 48 and 43, and the file has 16 + 44 + 16 = 76 bytes.
    while (padded.size() % 4 != 0)
        padded += ' ';
    // Four bytes, lowest first, whatever the byte order of the machine: 52 becomes 34 00 00 00 in
    // hex.
    const auto u32 = [](qsizetype v) {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[i] = char((quint32(v) >> (8 * i)) & 0xff);
        return b;
    };
    // As the packer lays it out: pickle one (4, header size), pickle two (payload size, index
    // length, index), then 16 bytes of data.
    const QByteArray file = u32(4) + u32(padded.size() + 8) + u32(padded.size() + 4)
        + u32(index.size()) + padded + QByteArray(16, 'd');
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("app.asar"));
    QVERIFY(!make_file(path, file).isEmpty());
    const ArchiveVerdict verdict = check_asar_file(path);
    QCOMPARE(int(verdict.check), int(ArchiveCheck::not_archive));
    // Only the index is bad. The header before it is well formed, and the verdict has to keep that
    // apart from a file that never looked like an archive.
    QVERIFY(verdict.begins_like_archive);
}

void TestAsarCheck::served_as_the_build_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message"); // empty: installed
    QTest::newRow("a real archive") << QStringLiteral("build.asar") << QString();
    QTest::newRow("a login page") << QStringLiteral("web_page.html") << WEB_PAGE_SENTENCE;
    QTest::newRow("gzip") << QStringLiteral("gzip.asar.gz") << NOT_ARCHIVE_SENTENCE;
    QTest::newRow("cut inside the index")
        << QStringLiteral("cut_in_index.asar") << NOT_ARCHIVE_SENTENCE;
    QTest::newRow("cut inside the data")
        << QStringLiteral("cut_in_data.asar") << NOT_ARCHIVE_SENTENCE;
    QTest::newRow("a program") << QStringLiteral("program.exe") << NOT_ARCHIVE_SENTENCE;
}

void TestAsarCheck::served_as_the_build()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    const QByteArray body = read_all(fixture(name));
    QVERIFY(!body.isEmpty());
    const QByteArray launcher = read_all(fixture(QStringLiteral("launcher.asar")));

    QTemporaryDir dir;
    // The installed archive starts out as launcher.asar, so the checks at the end can tell an
    // untouched file from a replaced one.
    const FakeInstall inst
        = make_fake_install(dir.filePath(QStringLiteral("RSI Launcher")), launcher);
    LoopbackServer server;
    QVERIFY(server.start());
    // Served with 200 and no digest in the catalogue, as a captive portal would answer.
    server.set_route(QStringLiteral("/build.asar"), Route::ok(Body::bytes(body)));
    // Answers for the process check, so a launcher that really runs on the test machine cannot
    // change the outcome.
    set_process_running_override([](const QString&) { return false; });

    InstallRequest request;
    request.asar_path = inst.asar;
    request.download_url = server.url(QStringLiteral("/build.asar")).toString();
    request.build_id = QStringLiteral("jov:1.0");
    InstallSession session;
    // The session has to hold the claim on the archive before start() is called.
    QCOMPARE(session.claim(inst.asar, false), ClaimOutcome::ready);
    QSignalSpy ended(&session, &InstallSession::ended);
    session.start(request);
    // wait() counts only signals that arrive while it runs the event loop, so the session must end
    // from there and not within start().
    QVERIFY(ended.wait(30000));
    const RunEnding& ending = session.ending();
    if (message.isEmpty()) {
        QCOMPARE(ending.outcome, SessionOutcome::installed);
        QCOMPARE(read_all(inst.asar), body);
        return;
    }
    QCOMPARE(ending.outcome, SessionOutcome::failed);
    QCOMPARE(ending.changed, DiskChange::nothing);
    QCOMPARE(ending.message, message);
    // The cause is checked apart from the message, since two different causes could otherwise hide
    // behind a matching text.
    QCOMPARE(int(ending.cause),
        int(message == WEB_PAGE_SENTENCE ? FailureCause::web_page : FailureCause::not_archive));
    QCOMPARE(read_all(inst.asar), launcher);
    // Nothing of the run is left beside the archive.
    QCOMPARE(
        QDir(inst.resources).entryList({ QStringLiteral("*.jov.*") }, QDir::Files), QStringList());
}

void TestAsarCheck::the_tests_own_archives_data()
{
    // The other tests serve and keep archives from the support writer: they must be what the
    // packer makes. Sizes around the header's alignment, a digit more, and a second block.
    QTest::addColumn<qint64>("size");
    // 513, 514 and 515 leave 1, 2 and 3 when divided by four, which covers the uneven alignments;
    // 9999 and 10000 differ by one byte but also by one digit.
    for (const qint64 size : { qint64(ARCHIVE_MIN_SIZE), qint64(513), qint64(514), qint64(515),
             qint64(9999), qint64(10000), qint64(4 * 1024 * 1024 + 600), qint64(9 << 20) })
        QTest::addRow("%lld bytes", static_cast<long long>(size)) << size;
}

void TestAsarCheck::the_tests_own_archives()
{
    QFETCH(qint64, size);
    const QByteArray flat = read_all(fixture(QStringLiteral("flat.asar")));
    QVERIFY(!flat.isEmpty());
    // Byte for byte against the packer's output, so names, contents and order here must stay in
    // step with flat.asar. The empty file covers an entry of size 0.
    QCOMPARE(asar_archive({ { QStringLiteral("empty.txt"), QByteArray() },
                 { QStringLiteral("main.js"), QByteArrayLiteral("original app.asar\n") },
                 { QStringLiteral("package.json"),
                     QByteArrayLiteral("{\"name\":\"rsi-launcher\",\"main\":\"main.js\"}") } }),
        flat);

    QTemporaryDir dir;
    const QString sized = dir.filePath(QStringLiteral("sized.asar"));
    const QByteArray bytes = archive_bytes(size);
    QCOMPARE(bytes.size(), size);
    // The arguments are offset and length: 1000 bytes from 100 end where the second piece begins,
    // at 1100. That piece asks for more than is left and must be clipped. At size 513 the first
    // piece is cut to 413 bytes and the second is empty.
    QCOMPARE(archive_bytes(size, 100, 1000) + archive_bytes(size, 1100, size), bytes.mid(100));
    const qint64 head = archive_header_size(size);
    // The pattern is counted from the start of the file, not from the start of the data, so the
    // data begins with the pattern's bytes at `head`.
    QCOMPARE(bytes.mid(head, 64), pattern_bytes(head, 64));
    QVERIFY(!make_file(sized, bytes).isEmpty());
    const ArchiveVerdict verdict = check_asar_file(sized);
    QCOMPARE(int(verdict.check), int(ArchiveCheck::archive));
    const QString small = dir.filePath(QStringLiteral("small.asar"));
    QVERIFY(!make_file(small, asar_of("one text")).isEmpty());
    QCOMPARE(int(check_asar_file(small).check), int(ArchiveCheck::archive));
    // Tests that tell archives apart by their bytes depend on different texts giving different
    // files.
    QVERIFY(asar_of("one text") != asar_of("another text"));
}

// No window is needed, but the application object is: the waits in served_as_the_build() run its
// event loop.
QTEST_GUILESS_MAIN(TestAsarCheck)
#include "tst_asar_check.moc"
