/*
 * Checks how the SystemManager element of an XML description becomes a table of commands and a
 * table of errors. Each test wraps a fragment in a Data root, loads it into a CSystemManager
 * through the root node, and then queries the tables by name or by value. The second test loads
 * the same manager several times, to show that a load does not keep entries of the one before.
 */
#include "device/tesk/SystemManager.h"

#include <gtest/gtest.h>

#include <memory>

#include "xml/XmlDocument.h"

namespace {

// EXPECT is used because the ASSERT macros of googletest need a function returning void. A
// fragment that fails to parse therefore marks the test as failed but still returns a document.
std::unique_ptr<CXmlDocument> Description(const std::string& systemManager) {
    auto document = std::make_unique<CXmlDocument>();
    EXPECT_EQ(document->LoadXml("<Data>" + systemManager + "</Data>"), S_OK);
    return document;
}

}  // namespace

TEST(SystemManagerTables, CommandsAndErrors) {
    auto description = Description(
        "<SystemManager>"
        "<Commands forcingmessage='Not safe.\\nForce?'>"
        "<Cmd name='SAVE' descr='Save' value='1' waitstatus='3' forceable='YES'/>"
        "<Cmd name='SAVE' descr='Second save' value='9'/>"
        "<Cmd name='SAVE_TOO' descr='Same value' value='1'/>"
        "<Cmd name='TUNE' descr='Tune' value='1050'/>"
        "<Cmd name='HIGH' descr='High' value='1100'/>"
        "</Commands>"
        "<Errors>"
        "<Error value='5' descr='first'/>"
        "<Error value='5' descr='second' severity='1' safetycond='true'/>"
        "<Error value='6' descr='message' severity='0'/>"
        "</Errors>"
        "</SystemManager>");
    CSystemManager manager;
    manager.LoadXml(&description->GetRoot());
    EXPECT_EQ(manager.ForcingMessage(), "Not safe.\nForce?");
    // Five Cmd entries give four commands: the second SAVE is dropped, while SAVE_TOO stays
    // although it shares the value 1.
    EXPECT_EQ(manager.CommandCount(), 4u);
    EXPECT_EQ(manager.GetCommandValue("SAVE"), 1u);  // the first of a name counts
    EXPECT_EQ(manager.FindCommand("SAVE")->descr, "Save");
    EXPECT_EQ(manager.FindCommand("SAVE")->waitstatus, 3u);
    EXPECT_TRUE(manager.FindCommand("SAVE")->forceable);
    EXPECT_EQ(manager.FindCommandByValue(1)->name, "SAVE");  // the first of a value keeps it
    // An unknown name and a null name both answer 0 instead of failing.
    EXPECT_EQ(manager.GetCommandValue("UNKNOWN"), 0u);
    EXPECT_EQ(manager.GetCommandValue(nullptr), 0u);
    // No command marks a watchdog: the values 1000 to 1099 are watchdog commands.
    EXPECT_TRUE(manager.FindCommand("TUNE")->watchdog);
    EXPECT_FALSE(manager.FindCommand("HIGH")->watchdog);
    EXPECT_FALSE(manager.FindCommand("SAVE")->watchdog);

    CSystemManager::SysError error;
    ASSERT_TRUE(manager.LookupError(5, &error));
    EXPECT_EQ(error.descr, "second");  // a later entry replaces
    EXPECT_EQ(error.severity, 1);
    EXPECT_TRUE(error.safetycond);
    ASSERT_TRUE(manager.LookupError(6, &error));
    EXPECT_EQ(error.severity, 0);
    EXPECT_FALSE(manager.LookupError(7, &error));
}

TEST(SystemManagerTables, MarkedWatchdogAndClearing) {
    auto description = Description(
        "<SystemManager><Commands>"
        "<Cmd name='TUNE' value='1050'/><Cmd name='FEED' value='7' watchdog='1'/>"
        "</Commands><Errors><Error value='1'/></Errors></SystemManager>");
    CSystemManager manager;
    manager.LoadXml(&description->GetRoot());
    // The value 1050 counted as a watchdog in the test above. Here FEED carries an explicit mark,
    // which turns the range rule off for the other commands too.
    EXPECT_FALSE(manager.FindCommand("TUNE")->watchdog);
    EXPECT_TRUE(manager.FindCommand("FEED")->watchdog);
    EXPECT_EQ(manager.ForcingMessage(), kDefaultForcingMessage);
    CSystemManager::SysError error;
    ASSERT_TRUE(manager.LookupError(1, &error));
    // An error without a severity attribute gets 2.
    EXPECT_EQ(error.severity, 2);

    auto without = Description("<Other/>");
    manager.LoadXml(&without->GetRoot());
    EXPECT_EQ(manager.CommandCount(), 0u);
    EXPECT_EQ(manager.ErrorCount(), 0u);
    // Fills the tables again, as they are already empty here and the null load would otherwise
    // show nothing.
    manager.LoadXml(&description->GetRoot());
    manager.LoadXml(nullptr);
    EXPECT_EQ(manager.CommandCount(), 0u);
}
