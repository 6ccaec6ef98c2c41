// The elevated instance goes on only with a build and addresses the catalogue itself gives.
#include "core/install/resume_check.h"

#include "core/wizard_state.h"

#include <QtTest>

using namespace jov;

namespace {

// JSON written with single quotes, which keeps the rows readable.
QByteArray q(const char* text)
{
    // Every single quote in the text turns into a double one, so no value in these rows can hold
    // an apostrophe.
    return QByteArray(text).replace('\'', '"');
}

// Holds one ordinary project and one marked experimental, so the rows can tell a build offered to
// everyone from one that needs a token. Each call parses a new copy, which lets a test patch its
// manifest without touching another test's.
Json catalogue()
{
    return Json::parse(
        q("{"
          "        'installer_version': ['2.0.7'],"
          "        'updater': {'url': 'https://x.test/jov-updater.exe'},"
          "        'projects': ["
          "            {'id': 'jov-stable', 'name': 'JOV', 'project_active': true, 'versions': ["
          "                {'active': true, 'mod_version': '2.3.1', 'download_url': "
          "'https://x.test/2.3.1.asar'}]},"
          "            {'id': 'secret', 'name': 'Hidden', 'experimental': true, 'versions': ["
          "                {'active': true, 'mod_version': '0.1', 'download_url': "
          "'https://x.test/secret.asar'}]}"
          "        ]}")
            .toStdString());
}

// Builds the saved state as it would come back after the restart. A build id is the project id, a
// colon and the version: "jov-stable:2.3.1" stands for version 2.3.1 of the project "jov-stable".
// Without a token argument the key is still there, with an empty value.
nlohmann::json state(
    const char* build_id, const char* download, const char* updater, const char* token = "")
{
    return { { "asar_path", "C:/RSI Launcher/resources/app.asar" }, { "build_id", build_id },
        { "download_url", download }, { "updater_url", updater }, { "token", token } };
}

} // namespace

class TestResumeCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs this with conflict() by its name and runs conflict() once for each row added
    // here.
    void conflict_data();
    void conflict();
    void resumed_with_the_catalogue_checksums();
};

void TestResumeCheck::conflict_data()
{
    QTest::addColumn<QByteArray>("state"); // JSON
    QTest::addColumn<QByteArray>("manifest_patch"); // merged over the catalogue, or empty
    QTest::addColumn<QString>("reason"); // empty: no conflict

    // The unaltered state, shared by the rows that leave the saved side alone and change the
    // catalogue instead.
    const QByteArray ok = QByteArray::fromStdString(
        state("jov-stable:2.3.1", "https://x.test/2.3.1.asar", "https://x.test/jov-updater.exe")
            .dump());
    // The messages are compared in full, so a change of wording in the check has to be repeated
    // here. Each row fills %1 with the build id it saved.
    const QString not_offered = QStringLiteral(
        "The build chosen before the restart (%1) is not offered by the catalogue.");
    const QString download = QStringLiteral("The download address saved for the restart is not the "
                                            "one the catalogue gives for this build.");
    const QString updater = QStringLiteral(
        "The updater address saved for the restart is not the one the catalogue gives.");

    QTest::newRow("as offered") << ok << QByteArray() << QString();
    // The token is the hidden project's id with a blank on either side; no conflict is expected,
    // so those blanks must not count.
    QTest::newRow("hidden build with its token") << QByteArray::fromStdString(state(
        "secret:0.1", "https://x.test/secret.asar", "https://x.test/jov-updater.exe", " secret ")
                                                                                  .dump())
                                                 << QByteArray() << QString();
    // Gets the same message as a build that does not exist, so the answer does not give away that
    // the hidden project is there.
    QTest::newRow("hidden build without the token") << QByteArray::fromStdString(
        state("secret:0.1", "https://x.test/secret.asar", "https://x.test/jov-updater.exe").dump())
                                                    << QByteArray()
                                                    << not_offered.arg(
                                                           QStringLiteral("secret:0.1"));
    // The download address belongs to a real build, but the id matches none, and it is the id that
    // is reported.
    QTest::newRow("unknown build") << QByteArray::fromStdString(
        state("jov-stable:9.9", "https://x.test/2.3.1.asar", "https://x.test/jov-updater.exe")
            .dump()) << QByteArray()
                                   << not_offered.arg(QStringLiteral("jov-stable:9.9"));
    QTest::newRow("download address rewritten") << QByteArray::fromStdString(
        state("jov-stable:2.3.1", "https://evil.test/2.3.1.asar", "https://x.test/jov-updater.exe")
            .dump()) << QByteArray() << download;
    // Unlike the token, an address has to match to the last character: one blank at its end is
    // already a conflict.
    QTest::newRow("download address with a blank added") << QByteArray::fromStdString(
        state("jov-stable:2.3.1", "https://x.test/2.3.1.asar ", "https://x.test/jov-updater.exe")
            .dump()) << QByteArray() << download;
    QTest::newRow("updater address rewritten") << QByteArray::fromStdString(
        state("jov-stable:2.3.1", "https://x.test/2.3.1.asar", "https://evil.test/u.exe").dump())
                                               << QByteArray() << updater;
    // An empty saved address is not read as "no updater wanted" while the catalogue still names
    // one.
    QTest::newRow("updater address dropped") << QByteArray::fromStdString(
        state("jov-stable:2.3.1", "https://x.test/2.3.1.asar", "").dump())
                                             << QByteArray() << updater;
    // In a merge patch a null removes the key, so this catalogue has no updater at all. The empty
    // saved address then agrees with it.
    QTest::newRow("catalogue has no updater, state none")
        << QByteArray::fromStdString(
               state("jov-stable:2.3.1", "https://x.test/2.3.1.asar", "").dump())
        << QByteArray(q("{'updater': null}")) << QString();
    // A merge patch replaces an array as a whole instead of merging its elements, so the project
    // is written out again with all the fields the check needs. The saved address was right when
    // it was saved; what counts is the catalogue as it stands now.
    QTest::newRow("catalogue changed the address since")
        << ok
        << QByteArray(q("{'projects': [{'id': 'jov-stable', 'project_active': true, 'versions': ["
                        "               {'active': true, 'mod_version': '2.3.1', 'download_url': "
                        "'https://x.test/new.asar'}]}]}"))
        << download;
    // The saved state is the good one, so the refusal can come only from the version list, which
    // the patch replaces with one that lacks 2.0.7.
    QTest::newRow("installer version no longer listed")
        << ok << QByteArray(q("{'installer_version': ['2.0.8']}"))
        << QStringLiteral("The catalogue no longer accepts this installer version.");
    // An array is valid JSON but has no members to look up. The build id then counts as empty, and
    // the message shows "()" where the id would stand.
    QTest::newRow("state not an object")
        << QByteArray("[]") << QByteArray() << not_offered.arg(QString());
}

void TestResumeCheck::conflict()
{
    QFETCH(QByteArray, state);
    QFETCH(QByteArray, manifest_patch);
    QFETCH(QString, reason);
    Json manifest = catalogue();
    // Empty text is not valid JSON, so a row without a patch has to skip the parsing.
    if (!manifest_patch.isEmpty())
        manifest.merge_patch(Json::parse(manifest_patch.toStdString()));
    const std::optional<QString> got
        = resume_state_conflict(nlohmann::json::parse(state.toStdString()), manifest);
    // No conflict becomes an empty string here, which is how the reason column writes it.
    QCOMPARE(got.value_or(QString()), reason);
}

// The resume file carries no checksums: the elevated instance takes them from the catalogue
// it has just fetched, or it would install whatever arrives unchecked.
void TestResumeCheck::resumed_with_the_catalogue_checksums()
{
    // A SHA-256 digest is 32 bytes, hence 64 hex digits. The two digests differ so that mixing up
    // the build's with the updater's would show.
    const QString digest(64, QLatin1Char('a'));
    const QString updater_digest(64, QLatin1Char('b'));
    Json manifest = catalogue();
    manifest["updater"]["sha256"] = updater_digest.toStdString();
    manifest["projects"][0]["versions"][0]["sha256"] = digest.toStdString();
    // The JSON library keeps signed and unsigned numbers apart and parses a non-negative one as
    // unsigned; a plain int literal would be stored as signed.
    manifest["projects"][0]["versions"][0]["size"]
        = std::uint64_t(123456); // as the parser stores it
    nlohmann::json saved
        = state("jov-stable:2.3.1", "https://x.test/2.3.1.asar", "https://x.test/jov-updater.exe");
    // state() leaves these two out, as the conflict rows have no use for them; here they are read
    // back from the wizard below.
    saved["mod_version"] = "2.3.1";
    saved["auto_update"] = true;

    // The refused case has its own WizardState, so that nothing from it can make the accepted case
    // below pass.
    WizardState refused;
    saved["build_id"] = "jov-stable:9.9";
    QVERIFY(resume_from_catalogue(refused, saved, manifest).has_value());
    // A refusal must come before anything is written: not one key may be set. The loop goes over
    // the key numbers up to KEY_COUNT, so a key added later is covered too.
    for (std::size_t i = 0; i < WizardState::KEY_COUNT; ++i)
        QVERIFY(!refused.is_set(WizardState::Key(i)));

    WizardState wizard;
    saved["build_id"] = "jov-stable:2.3.1";
    QCOMPARE(resume_from_catalogue(wizard, saved, manifest), std::optional<QString>());
    QCOMPARE(wizard.asar_path(), QStringLiteral("C:/RSI Launcher/resources/app.asar"));
    QCOMPARE(wizard.download_url(), QStringLiteral("https://x.test/2.3.1.asar"));
    QCOMPARE(wizard.mod_version(), QStringLiteral("2.3.1"));
    QVERIFY(wizard.auto_update());
    // The saved state has no entry for the project id, the digests or the size, so these values
    // show what was worked out from the build id and the catalogue.
    QCOMPARE(wizard.project_id(), QStringLiteral("jov-stable"));
    QCOMPARE(wizard.build_sha256(), digest);
    QCOMPARE(wizard.build_size(), qint64(123456));
    QCOMPARE(wizard.updater_sha256(), updater_digest);
}

// The .moc include below is needed because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_MAIN(TestResumeCheck)
#include "tst_resume_check.moc"
