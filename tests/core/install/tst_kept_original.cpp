// What becomes original.app.asar, the one copy of the launcher's own archive: never a mod build
// (by the catalogue's digests or the record's), never a file that is no whole archive, and its
// digest carried over a lost record. Keeping a new original is journaled, so a run stopped
// right after it never locks restore out. Through the session, as both front ends run it.
#include "core/install/install_session.h"
#include "core/install/install_worker.h"
#include "core/install/launcher_folder.h"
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

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString sha256_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString fixture(const QString& name)
{
    return QDir::fromNativeSeparators(qEnvironmentVariable("JOV_TEST_SOURCE_DIR"))
        + QStringLiteral("/tests/fixtures/asar/") + name;
}

const QByteArray LAUNCHER_OWN = asar_of("the RSI Launcher's own archive\n");
const QByteArray BUILD_A = asar_of("mod build A\n");
const QByteArray BUILD_B = asar_of("mod build B\n");

} // namespace

class TestKeptOriginal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void a_mod_build_never_becomes_the_original_data();
    void a_mod_build_never_becomes_the_original();
    void only_a_whole_archive_is_kept_data();
    void only_a_whole_archive_is_kept();
    void a_stop_after_keeping_a_new_original_leaves_restore_working();

private:
    RunEnding install(const QByteArray& build);
    RunEnding restore();
    QString original() const
    {
        return _inst.resources + QStringLiteral("/jov_backups/original.app.asar");
    }
    QString record() const
    {
        return _inst.resources + QStringLiteral("/jov_backups/jov-installed.json");
    }

    LoopbackServer _server;
    std::unique_ptr<QTemporaryDir> _dir;
    FakeInstall _inst;
};

void TestKeptOriginal::initTestCase()
{
    QVERIFY(_server.start());
    _server.set_route(QStringLiteral("/a.asar"), Route::ok(Body::bytes(BUILD_A)));
    _server.set_route(QStringLiteral("/b.asar"), Route::ok(Body::bytes(BUILD_B)));
    set_process_running_override([](const QString&) { return false; });
}

void TestKeptOriginal::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    _inst = make_fake_install(_dir->filePath(QStringLiteral("RSI Launcher")), LAUNCHER_OWN);
    QVERIFY(!_inst.asar.isEmpty());
}

void TestKeptOriginal::cleanup()
{
    _dir.reset();
}

RunEnding TestKeptOriginal::install(const QByteArray& build)
{
    InstallRequest request;
    request.asar_path = _inst.asar;
    request.download_url
        = _server.url(build == BUILD_A ? QStringLiteral("/a.asar") : QStringLiteral("/b.asar"))
              .toString();
    request.build_id = QStringLiteral("jov:%1").arg(build == BUILD_A ? 1 : 2);
    request.details.project_id = QStringLiteral("jov");
    request.details.project_name = QStringLiteral("JOV");
    request.details.mod_version = build == BUILD_A ? QStringLiteral("1") : QStringLiteral("2");
    // The catalogue lists both builds; neither carries a digest of its own.
    request.details.catalogue_sha256s = { sha256_hex(BUILD_A), sha256_hex(BUILD_B) };
    InstallSession session;
    if (session.claim(_inst.asar, false) != ClaimOutcome::ready)
        return {};
    QSignalSpy ended(&session, &InstallSession::ended);
    session.start(request);
    if (!ended.wait(30000))
        return {};
    return session.ending();
}

RunEnding TestKeptOriginal::restore()
{
    InstallSession session;
    if (session.claim(_inst.asar, false) != ClaimOutcome::ready)
        return {};
    QSignalSpy ended(&session, &InstallSession::ended);
    session.start_restore(_inst.asar);
    if (!ended.wait(30000))
        return {};
    return session.ending();
}

void TestKeptOriginal::a_mod_build_never_becomes_the_original_data()
{
    // What happens to the record (or its folder) between an install of build A and one of B.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("original_survives");
    QTest::newRow("record deleted") << QStringLiteral("delete record") << true;
    QTest::newRow("backups folder deleted") << QStringLiteral("delete folder") << false;
    QTest::newRow("size a string") << QStringLiteral("size") << true;
    QTest::newRow("build_id an object") << QStringLiteral("build_id") << true;
    QTest::newRow("pending garbled") << QStringLiteral("pending") << true;
    QTest::newRow("sha256 a number, archive_mtime gone") << QStringLiteral("sha256") << true;
    QTest::newRow("record over 1 MiB") << QStringLiteral("huge") << true;
}

// The reproduction: the next install took build A for the launcher's own archive, the
// rotation removed the last copy of it, and restore put A back as "the original".
void TestKeptOriginal::a_mod_build_never_becomes_the_original()
{
    QFETCH(QString, damage);
    QFETCH(bool, original_survives);
    QCOMPARE(install(BUILD_A).outcome, SessionOutcome::installed);
    QCOMPARE(read_all(original()), LAUNCHER_OWN);

    Json doc = LauncherFolder(_inst.asar).read_record().json.value_or(Json::object());
    const auto write
        = [this](const QByteArray& text) { QVERIFY(!make_file(record(), text).isEmpty()); };
    if (damage == QLatin1String("delete record")) {
        QVERIFY(QFile::remove(record()));
    } else if (damage == QLatin1String("delete folder")) {
        QVERIFY(QDir(_inst.resources + QStringLiteral("/jov_backups")).removeRecursively());
    } else if (damage == QLatin1String("size")) {
        doc["size"] = std::to_string(BUILD_A.size());
        write(QByteArray::fromStdString(doc.dump()));
    } else if (damage == QLatin1String("build_id")) {
        doc["build_id"] = Json::object();
        write(QByteArray::fromStdString(doc.dump()));
    } else if (damage == QLatin1String("pending")) {
        doc["pending"] = Json { { "operation", 7 } };
        write(QByteArray::fromStdString(doc.dump()));
    } else if (damage == QLatin1String("sha256")) {
        doc["sha256"] = 12345;
        doc.erase("archive_mtime");
        write(QByteArray::fromStdString(doc.dump()));
    } else {
        write(QByteArray::fromStdString(doc.dump()) + QByteArray(MAX_RECORD_BYTES, ' '));
    }

    QCOMPARE(install(BUILD_B).outcome, SessionOutcome::installed);
    QCOMPARE(read_all(_inst.asar), BUILD_B);
    // Build A is never the launcher's own, and the launcher's own is never lost.
    if (original_survives) {
        QCOMPARE(read_all(original()), LAUNCHER_OWN);
        // Its digest is recorded again, so a later damage of it is still caught.
        const std::optional<Json> now = LauncherFolder(_inst.asar).read_record().json;
        QVERIFY(now);
        QCOMPARE(QString::fromStdString((*now)["original_sha256"].get<std::string>()),
            sha256_hex(LAUNCHER_OWN));
        QVERIFY((*now)["original_sha256_taken_later"] == Json(true));
        const QByteArray damaged = QByteArray(LAUNCHER_OWN).replace("own", "0wn");
        QVERIFY(!make_file(original(), damaged).isEmpty());
        QCOMPARE(restore().outcome, SessionOutcome::restore_refused);
        QCOMPARE(read_all(_inst.asar), BUILD_B);
        QVERIFY(!make_file(original(), LAUNCHER_OWN).isEmpty());
        QCOMPARE(restore().outcome, SessionOutcome::restored);
        QCOMPARE(read_all(_inst.asar), LAUNCHER_OWN);
    } else {
        QVERIFY(!QFileInfo::exists(original()));
        // No original: restore says so and leaves build B in place.
        const RunEnding restored = restore();
        QVERIFY2(restored.outcome != SessionOutcome::restored, qPrintable(restored.message));
        QCOMPARE(read_all(_inst.asar), BUILD_B);
        // Build A's archive stays as a backup the rotation never removes.
        const QStringList backups = QDir(_inst.resources + QStringLiteral("/jov_backups"))
                                        .entryList({ QStringLiteral("rsi.launcher.backup.*") });
        QCOMPARE(backups.size(), 1);
        QCOMPARE(
            read_all(_inst.resources + QStringLiteral("/jov_backups/") + backups.first()), BUILD_A);
    }
}

void TestKeptOriginal::only_a_whole_archive_is_kept_data()
{
    QTest::addColumn<QByteArray>("current");
    const auto fixture_bytes
        = [](const char* name) { return read_all(fixture(QString::fromLatin1(name))); };
    QTest::newRow("a web page") << fixture_bytes("web_page.html");
    QTest::newRow("an archive cut short") << fixture_bytes("cut_in_data.asar");
    QTest::newRow("a program") << fixture_bytes("program.exe");
    QTest::newRow("a build the catalogue lists") << BUILD_B;
}

// A first install over an app.asar that is not the launcher's archive keeps it as a backup
// that stays, never as the original.
void TestKeptOriginal::only_a_whole_archive_is_kept()
{
    QFETCH(QByteArray, current);
    QVERIFY(current.size() > 10);
    QVERIFY(!make_file(_inst.asar, current).isEmpty());
    QCOMPARE(install(BUILD_A).outcome, SessionOutcome::installed);
    QCOMPARE(read_all(_inst.asar), BUILD_A);
    QVERIFY(!QFileInfo::exists(original()));
    const std::optional<Json> now = LauncherFolder(_inst.asar).read_record().json;
    QVERIFY(now);
    QVERIFY(!now->contains("original_sha256"));
    QVERIFY((*now)["kept_backups"].is_array() && (*now)["kept_backups"].size() == 1);
    const QString backup = QString::fromStdString((*now)["kept_backups"][0].get<std::string>());
    QCOMPARE(read_all(_inst.resources + QStringLiteral("/jov_backups/") + backup), current);
    QVERIFY2(restore().outcome != SessionOutcome::restored, "nothing is the launcher's own");
    QCOMPARE(read_all(_inst.asar), BUILD_A);
}

// Build A installed, the launcher updates itself, and a run keeps its new archive as the
// original, then stops before it writes its own record: the record names the new original, so
// restore works, and status says the launcher's own archive is in place.
void TestKeptOriginal::a_stop_after_keeping_a_new_original_leaves_restore_working()
{
    QCOMPARE(install(BUILD_A).outcome, SessionOutcome::installed);
    const QByteArray updated = asar_of("the RSI Launcher's own archive, updated\n");
    QVERIFY(!make_file(_inst.asar, updated).isEmpty());
    QCOMPARE(LauncherFolder(_inst.asar).status().state, FolderState::launcher_updated);

    InstallWorker worker(_inst.asar, _server.url(QStringLiteral("/b.asar")).toString(),
        QStringLiteral("jov:2"), false);
    worker.set_retry_pause([](int) { return std::chrono::milliseconds(0); });
    // Check point 13 comes right after the backup and the kept original.
    worker.set_check_point_hook([&worker](int step) {
        if (step == 13)
            worker.stop();
    });
    worker.run();
    QCOMPARE(worker.outcome(), InstallOutcome::canceled);
    QCOMPARE(read_all(original()), updated);
    QCOMPARE(read_all(_inst.asar), updated);

    const LauncherFolder::Status status = LauncherFolder(_inst.asar).status();
    QCOMPARE(status.state, FolderState::original);
    QCOMPARE(status.original_sha256, sha256_hex(updated));
    QCOMPARE(install(BUILD_B).outcome, SessionOutcome::installed);
    QCOMPARE(restore().outcome, SessionOutcome::restored);
    QCOMPARE(read_all(_inst.asar), updated);
}

QTEST_GUILESS_MAIN(TestKeptOriginal)
#include "tst_kept_original.moc"
