// The about screen: its version text and its two links.
#include "app/QXAboutViewController.h"

#include "app/QXDevice.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/widgets/Label.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(QXAboutViewController, ShowsTheVersionAndOpensItsLinks) {
    std::vector<std::string> opened;
    // The opener records each address and answers true in place of opening it. It refers to the
    // local list, so it must not be called once the test has returned.
    QXDevice::current().setOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    auto about = std::make_shared<QXAboutViewController>();
    about->loadViewIfNeeded();
    const auto info = [](const char* key) { return std::string(plat::Bundle::main().infoValue(key).asString().value_or("")); };
    // With short version 1.2 and build 34 the label has to read "1.2 (34)"; a missing key counts
    // as empty text.
    EXPECT_EQ(about->versionLabel()->text(), info("CFBundleShortVersionString") + " (" + info("CFBundleVersion") + ")");
    about->performAction("website:", nullptr);
    about->performAction("contact:", nullptr);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QXAboutViewController::kWebsiteURL);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the subject itself stays free.
    EXPECT_EQ(opened[1].rfind(std::string("mailto:") + QXAboutViewController::kContactAddress + "?subject=", 0), 0u);
    QXDevice::current().reset();
}

}  // namespace
