#include "shell/session.h"

#include <gtest/gtest.h>

#include "index/cindex.h"
#include "support/world.h"

namespace trevix {
namespace {

using test::World;

struct SessionLogon : testing::Test {
    SessionLogon() {
        EXPECT_TRUE(world.ci.Main());
        world.session = std::make_unique<Session>(world.ci);
    }
    Session& session() { return *world.session; }
    World world;
};

TEST_F(SessionLogon, PrefersTheProfileToServerAndAlias) {
    session().Server("mail.example");
    session().Alias("anna");
    session().Profile("home");

    session().Logon();

    ASSERT_EQ(world.messaging.state.logons.size(), 1U);
    EXPECT_EQ(world.messaging.state.logons[0].profile_name, "home");
    EXPECT_EQ(session().LastError(), "Successful logon Anna");
    EXPECT_EQ(session().State(), txLoggedOn);
}

TEST_F(SessionLogon, FailsWithNeitherProfileNorServer) {
    session().Logon();

    EXPECT_EQ(session().LastError(), "No profile or server/alias provided");
    EXPECT_TRUE(world.Logged("Session::Logon: no profile or server/alias provided"));
    EXPECT_EQ(session().State(), txNoSession);
}

TEST_F(SessionLogon, UsesServerAndAliasSplitByALineFeed) {
    session().Server("mail.example");
    session().Alias("anna");

    session().Logon();

    EXPECT_EQ(world.messaging.state.logons[0].profile_info, "mail.example\nanna");
    EXPECT_EQ(world.messaging.state.logons[0].profile_name, "");
}

TEST_F(SessionLogon, StoresThePassedProfileName) {
    session().Logon("home");

    EXPECT_EQ(session().Profile(), "home");
}

TEST_F(SessionLogon, MakesTheLogonNameSafeForFileNames) {
    session().Logon("a:b/c\\d>e<f|g?h*i");

    EXPECT_EQ(world.ci.gLogonName, "a b c d e f g h i");
}

TEST_F(SessionLogon, ReportsARefusedLogonAndKeepsItsReason) {
    session().Logon("nobody");

    EXPECT_EQ(session().LastError(), "Invalid logon nobody");
    EXPECT_TRUE(world.Logged("Session::Logon: invalid logon nobody"));
    EXPECT_NE(session().LogonFailure().find("MAPI_E_LOGON_FAILED"), std::string::npos);
    EXPECT_EQ(session().Manage(), nullptr);
}

TEST_F(SessionLogon, ShowsNoPasswordThatStandsInAnAddress) {
    session().Logon("imaps://nobody:se/cr@t@host");

    EXPECT_EQ(session().LastError(), "Invalid logon imaps://nobody:***@host");
    EXPECT_TRUE(world.Logged("Session::Logon: invalid logon imaps://nobody:***@host"));
    EXPECT_EQ(world.ci.gLogonName.find("se"), std::string::npos);
}

TEST_F(SessionLogon, StopsSilentlyWithoutAUser) {
    world.messaging.state.user_name.clear();

    session().Logon("home");

    EXPECT_EQ(session().LastError(), "");
    EXPECT_EQ(session().State(), txNoSession);
}

TEST_F(SessionLogon, ReportsAnInboxThatCannotBeReached) {
    world.plan.FailCalls("session.GetDefaultFolder", MessagingError(kNotFound));

    session().Logon("home");

    const std::string what = "Anna [Collaboration Data Objects - [MAPI_E_NOT_FOUND(8004010F)]]";
    EXPECT_EQ(session().LastError(), "Unable to access Inbox for " + what);
    EXPECT_TRUE(world.Logged("Session::Logon: unable to access Inbox for " + what));
    EXPECT_EQ(session().Manage(), nullptr);
}

TEST_F(SessionLogon, ReportsAFailureAfterTheInboxWasOpened) {
    world.plan.FailCalls("folder.StoreId", MessagingError(kCallFailed));

    session().Logon("home");

    EXPECT_TRUE(session().LastError().starts_with("Logon error: -2147467259 "));
    EXPECT_TRUE(world.Logged("Session::Logon: logon error: -2147467259:"));
}

TEST_F(SessionLogon, ReportsASettingThatDoesNotConvertAsALogonError) {
    world.Setting("ZipBytesCompress", "many");

    session().Logon("home");

    EXPECT_EQ(session().LastError(), "Logon error: 13 Type mismatch");
    EXPECT_TRUE(world.Logged("Session::Logon: logon error: 13:Type mismatch"));
    EXPECT_TRUE(world.messaging.state.logons.empty());
}

TEST_F(SessionLogon, CreatesTheRunsAndTheIndexDirectory) {
    session().Logon("home");

    EXPECT_NE(session().Manage(), nullptr);
    EXPECT_NE(session().Index(), nullptr);
    EXPECT_EQ(world.ci.gStoreID, "51");
    EXPECT_EQ(world.ci.gIndexDir, "/tmp/trevix-1000/ZipIndex/home/");
    EXPECT_TRUE(world.files.HasDirectory("/tmp/trevix-1000/ZipIndex/home"));
}

TEST_F(SessionLogon, IndexAndManageAreNothingBeforeIt) {
    EXPECT_EQ(session().Index(), nullptr);
    EXPECT_EQ(session().Manage(), nullptr);
}

TEST_F(SessionLogon, StateIsTwoWhileACompressionRunIsActive) {
    session().Logon("home");

    session().Manage()->Manage(false);

    EXPECT_EQ(session().State(), txInProcess);
    EXPECT_EQ(session().State(), 2);
}

TEST_F(SessionLogon, StateTracesAtLevelTwelveOnly) {
    world.Setting("ErrorLogLevel", "8");
    session().Logon("home");

    session().State();

    EXPECT_FALSE(world.Logged("txLoggedOn"));
    world.ci.ErrorLogLevel = 12;
    session().State();
    EXPECT_TRUE(world.Logged("Session::State: txNoSession"));
    EXPECT_TRUE(world.Logged("Session::State: txLoggedOn"));
}

TEST_F(SessionLogon, EndSessionLogsOffForGood) {
    session().Logon("home");

    session().EndSession();

    EXPECT_TRUE(world.Logged("Session::EndSession: success"));
    EXPECT_TRUE(world.messaging.state.utilities_shut_down);
    EXPECT_EQ(session().State(), txNoSession);
    session().Logon("home");
    EXPECT_EQ(session().LastError(), "Invalid logon home");
}

TEST_F(SessionLogon, EndSessionReportsAFailedLogoff) {
    session().Logon("home");
    world.plan.FailCalls("session.Logoff", MessagingError(kCallFailed));

    session().EndSession();

    EXPECT_TRUE(world.Logged("Session::EndSession: error -2147467259 [Collab"));
    EXPECT_FALSE(world.Logged("Session::EndSession: success"));
}

TEST_F(SessionLogon, ItsEndDropsTheRunsAndClosesTheRecordSets) {
    session().Logon("home");
    world.Run();
    ASSERT_NE(world.ci.gFolderRST, nullptr);

    world.session.reset();

    EXPECT_EQ(world.ci.gFolderRST, nullptr);
    EXPECT_EQ(world.ci.gManage, nullptr);
    EXPECT_EQ(world.ci.gIndex, nullptr);
    EXPECT_EQ(world.ci.gMAPISession, nullptr);
}

TEST_F(SessionLogon, ItsEndInsideACompressionRunStopsTheRunAndTellsNobody) {
    world.AddMessage(*world.inbox, "one", {World::File("a.txt", "data")});
    world.AddMessage(*world.inbox, "two", {World::File("b.txt", "data")});
    session().Logon("home");
    world.loop.on_pump = [&](int pump) {
        if (pump == 2) world.session.reset();
    };
    CManage& manage = *session().Manage();
    manage.Compress(true);
    manage.Events(&world.recorder);
    manage.Manage(false);

    world.loop.FireTimers();

    EXPECT_EQ(world.session, nullptr);
    EXPECT_EQ(world.ci.gManage, nullptr);
    EXPECT_EQ(world.ci.gFolderRST, nullptr);
    EXPECT_TRUE(world.Logged("CManage::StartManage: user cancelled."));
    for (const std::string& event : world.recorder.events)
        EXPECT_FALSE(event.starts_with("Abort") || event.starts_with("Complete")) << event;
    EXPECT_EQ(world.inbox->messages[0].attachments[0].name, "a.txt");
}

TEST_F(SessionLogon, ALongLogonNameStillHasAnIndexDirectoryOfItsOwn) {
    const std::string one = "maildir:/" + std::string(250, 'x') + "1";
    const std::string two = "maildir:/" + std::string(250, 'x') + "2";
    world.ci.gLogonName = one;
    const std::string first = CIndex(world.ci).GetZipIndexDir();
    world.ci.gLogonName = two;
    const std::string second = CIndex(world.ci).GetZipIndexDir();

    EXPECT_NE(first, "");
    EXPECT_NE(first, second);
}

TEST_F(SessionLogon, TheIndexDirectoryIsMadeOnlyOnce) {
    session().Logon("home");
    world.files.RemoveTree("/tmp/trevix-1000/ZipIndex");

    EXPECT_EQ(session().Index()->GetZipIndexDir(), "/tmp/trevix-1000/ZipIndex/home/");
    EXPECT_FALSE(world.files.HasDirectory("/tmp/trevix-1000/ZipIndex"));
}

TEST_F(SessionLogon, AnIndexDirectoryThatCannotBeMadeIsReportedAndEmpty) {
    world.plan.FailCalls("files.MakeDirectory", RuntimeError(kPermissionDenied));

    session().Logon("home");

    EXPECT_EQ(world.ci.gIndexDir, "");
    EXPECT_TRUE(world.Logged("CIndex::ZipIndex: error creating ZipIndex directory 70 "));
}

}  // namespace
}  // namespace trevix
