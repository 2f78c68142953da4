// What reaches the desktop's default handler: https addresses as they are,
// mailto addresses written anew from their recipients, subject and body, and
// nothing for addresses a mail program could read as more than that.
#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app/hand_over.h"
#include "core_support.h"

using namespace tq;

TEST(CoreHandOver, AddressesGivenToTheDesktop) {
    const struct {
        const char* address;
        const char* handed;  // null: nothing
    } cases[] = {
        {"https://example.org/a?attach=x#y", "https://example.org/a?attach=x#y"},
        {"mailto:ana@example.org", "mailto:ana@example.org"},
        {"mailto:ana@example.org?attach=/etc/passwd", "mailto:ana@example.org"},
        {"mailto:ana@example.org?Attach=%2Fetc%2Fpasswd&attachment=~/.ssh/id_rsa", "mailto:ana@example.org"},
        {"mailto:ana@example.org?from=boss@example.org&in-reply-to=%3Cx%3E&X-Mailer=y", "mailto:ana@example.org"},
        {"mailto:ana@example.org,bea@example.org?to=cai@example.org&CC=dan@example.org&bcc=eva@example.org",
         "mailto:ana@example.org,bea@example.org,cai@example.org?cc=dan@example.org&bcc=eva@example.org"},
        {"mailto:ana@example.org?Subject=caf%C3%A9&subject=second&body=l%C3%ADnea%0D%0Aotra",
         "mailto:ana@example.org?subject=caf%C3%A9&body=l%C3%ADnea%0D%0Aotra"},
        // A subject is one line: a line break cannot start a header of its own.
        {"mailto:ana@example.org?subject=Hola%0D%0ABcc:%20x@example.net",
         "mailto:ana@example.org?subject=Hola%20%20Bcc%3A%20x%40example.net"},
        {"mailto:ana+tq@example.org?subject=a+b", "mailto:ana%2Btq@example.org?subject=a%2Bb"},
        {"mailto:ana%40example.org", "mailto:ana@example.org"},
        {"mailto:ana@example.org,%20", "mailto:ana@example.org"},
        {"mailto:a%40b@example.org", nullptr},
        {"mailto:ana@example.org,%22Eva%22%20%3Ceva@example.org%3E", nullptr},
        {"mailto:ana@example.org?cc=not-an-address", nullptr},
        {"mailto:ana@example..org", nullptr},
        {"mailto:ana@example.org?body=%FF", nullptr},
        {"mailto:ana@example.org?body=a%00b", nullptr},
        {"mailto:%20?attach=/etc/passwd", nullptr},
        {"mailto:?to=ana@example.org", nullptr},
        {"http://example.org/", nullptr},
        {"file:///etc/passwd", nullptr},
    };
    for (const auto& c : cases) {
        const auto handed = app::handOverAddress(c.address);
        if (c.handed == nullptr)
            EXPECT_FALSE(handed) << c.address << " -> " << handed.value_or("");
        else
            EXPECT_EQ(handed.value_or("(nothing)"), c.handed) << c.address;
    }
}

// A mail link the user follows out of the page goes the same way.
TEST(CoreHandOver, FollowedMailLink) {
    test::DelegateParts<> parts;
    app::AppDelegate app(parts.platform(), parts.rings());
    EXPECT_FALSE(app.decideNavigation("mailto:ana@example.org?subject=Hola&attach=/etc/passwd", true, true));
    EXPECT_EQ(parts.ui.opened, std::vector<std::string>{"mailto:ana@example.org?subject=Hola"});
}
