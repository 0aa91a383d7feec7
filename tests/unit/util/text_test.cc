#include "util/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace trevix {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(ToLower, FoldsLatinGreekAndCyrillic) {
    EXPECT_EQ(ToLower("Report.PDF [@`{"), "report.pdf [@`{");
    EXPECT_EQ(ToLower("\u00C4\u00D6\u00DE\u00D7\u0178\u0141\u0106\u0160"),
              "\u00E4\u00F6\u00FE\u00D7\u00FF\u0142\u0107\u0161");
    EXPECT_EQ(ToLower("\u0391\u03A9\u0410\u042F\u0401"), "\u03B1\u03C9\u0430\u044F\u0451");
}

TEST(ToUpper, FoldsLatinGreekAndCyrillic) {
    EXPECT_EQ(ToUpper("report.pdf [@`{"), "REPORT.PDF [@`{");
    EXPECT_EQ(ToUpper("\u00E4\u00F7\u00FF\u0142\u0107\u0131\u0138"),
              "\u00C4\u00F7\u0178\u0141\u0106\u0131\u0138");
    EXPECT_EQ(ToUpper("\u03C2\u03C3\u044F\u0451"), "\u03A3\u03A3\u042F\u0401");
}

TEST(ToLower, KeepsBytesThatAreNotUtf8) {
    EXPECT_EQ(ToLower("A\xC3"
                      "B\xFF\xC4"),
              "a\xC3"
              "b\xFF\xC4");
    EXPECT_EQ(ToLower("\xC0\xC1Z"), "\xC0\xC1z");
}

TEST(ContainsNoCase, FindsAnywhereInAnyCase) {
    EXPECT_TRUE(ContainsNoCase("IPM.Note.Rules", "ipm.note"));
    EXPECT_TRUE(ContainsNoCase("gr\u00DCn", "\u00FCN"));
    EXPECT_FALSE(ContainsNoCase("IPM", "IPM.Note"));
}

TEST(ContainsNoCase, FindsAnEmptyPartInAllButTheEmptyText) {
    EXPECT_TRUE(ContainsNoCase("a", ""));
    EXPECT_FALSE(ContainsNoCase("", ""));
}

TEST(EqualsNoCase, ComparesWholeTexts) {
    EXPECT_TRUE(EqualsNoCase("IPM_SUBTREE", "ipm_subtree"));
    EXPECT_FALSE(EqualsNoCase("IPM_SUBTREE", "ipm"));
}

TEST(TrimBlanks, CutsBlanksOnly) {
    EXPECT_EQ(TrimBlanks("  a b  "), "a b");
    EXPECT_EQ(TrimBlanks(" \ta\r\n "), "\ta\r\n");
    EXPECT_EQ(TrimBlanks("   "), "");
    EXPECT_EQ(TrimBlanks("\u00A0a"), "\u00A0a");
}

TEST(Split, GivesThePiecesBetweenSeparators) {
    EXPECT_THAT(Split("", ";"), IsEmpty());
    EXPECT_THAT(Split("a;", ";"), ElementsAre("a", ""));
    EXPECT_THAT(Split("a; b;;c", ";"), ElementsAre("a", " b", "", "c"));
    EXPECT_THAT(Split("a\r\nb", "\r\n"), ElementsAre("a", "b"));
    EXPECT_THAT(Split("ab", ""), ElementsAre("ab"));
}

TEST(Utf16Length, CountsUnits) {
    EXPECT_EQ(Utf16Length("abc"), 3U);
    EXPECT_EQ(Utf16Length("\u00E4\u20AC\U0001F600"), 4U);
    EXPECT_EQ(Utf16Length("\xFF\xC3"
                          "a\xED\xA0\x80"),
              6U);
    EXPECT_EQ(Utf16Length("\xF4\x90\x80\x80\xE0\x80\x80\xF0\x80\x80\x80"), 11U);
}

TEST(Utf16Left, NeverCutsInsideACharacter) {
    EXPECT_EQ(Utf16Left("abc", 2), "ab");
    EXPECT_EQ(Utf16Left("a\U0001F600b", 2), "a");
    EXPECT_EQ(Utf16Left("a\U0001F600b", 3), "a\U0001F600");
    EXPECT_EQ(Utf16Left("\u00E4\xFFz", 2), "\u00E4\xFF");
    EXPECT_EQ(Utf16Left("abc", 9), "abc");
    EXPECT_EQ(Utf16Left("abc", 0), "");
}

TEST(WithoutPassword, HidesItInAddressesOnly) {
    EXPECT_EQ(WithoutPassword("imaps://ann:secret@host"), "imaps://ann:***@host");
    EXPECT_EQ(WithoutPassword("imaps://ann:a@b:c/d@host:993"), "imaps://ann:***@host:993");
    EXPECT_EQ(WithoutPassword("imaps://:@host"), "imaps://:***@host");
    for (const char* harmless :
         {"", "home", "imaps://ann@host", "imaps://ann@host:993", "imaps://host:993",
          "maildir:/home/ann@host/Mail", "a:b@c", "://", "Mail server\nann"}) {
        EXPECT_EQ(WithoutPassword(harmless), harmless);
    }
}

}  // namespace
}  // namespace trevix
