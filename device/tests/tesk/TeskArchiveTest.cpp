// The device object's archive description follows the loaded device description.
#include "testsupport/TeskFixture.h"

namespace {

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class TeskArchiveDescription : public TeskTest {};

}  // namespace

TEST_F(TeskArchiveDescription, EachDescriptionReplacesTheArchiveDescription) {
    ASSERT_EQ(Connect(), 0);
    // The pointer is valid only as long as this description stays loaded. Loading the next one
    // deletes the object, so the test asks Archive() again at the end and does not touch this
    // pointer any more.
    const CArchivio* archivio = device->Archive();
    ASSERT_NE(archivio, nullptr);
    EXPECT_EQ(archivio->defaultName, "VS120Archive.arc");
    EXPECT_EQ(archivio->defaultExtension, "arc");
    EXPECT_EQ(archivio->verifyMode, 1);
    EXPECT_TRUE(archivio->indexTable && archivio->itemHeaders);
    ASSERT_TRUE(archivio->general && archivio->boot && archivio->firmware && archivio->iec && archivio->parameters &&
                archivio->userFiles);
    EXPECT_TRUE(archivio->general->locked);
    EXPECT_TRUE(archivio->boot->best.selected);
    EXPECT_TRUE(archivio->iec->compile.selected);

    // A description without one deletes it.
    CXmlDocument other;
    ASSERT_EQ(other.LoadWhole((testsupport::DevicesFolder() / "ServoDrive_1301.xml").string()), S_OK);
    device->LoadDeviceDescription(other);
    EXPECT_EQ(device->Archive(), nullptr);
}
