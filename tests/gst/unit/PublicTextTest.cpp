// Copyright 2026 The Tallyra authors
// SPDX-License-Identifier: Apache-2.0

#include "TYPublicText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TextCase {
    const char* name;
    std::string text;
    std::string shown;
};

class CPublicUriTest : public testing::TestWithParam<TextCase> {};

TEST_P(CPublicUriTest, AUriIsShownWithoutItsSecrets) {
    EXPECT_EQ(PublicUri(GetParam().text), GetParam().shown);
}

constexpr auto kNameOf = [](const auto& each) { return std::string(each.param.name); };

INSTANTIATE_TEST_SUITE_P(
    All, CPublicUriTest,
    testing::Values(TextCase{"User", "http://us:pw@host:80/x?q#f", "http://host:80/x"},
                    TextCase{"NoScheme", "//us:pw@host/film.mp4?token=1", "//host/film.mp4"},
                    TextCase{"OnlySlashes", "///us:pw@host/x", "///host/x"},
                    TextCase{"ManySlashes", "http:////us:pw@host/x", "http:////host/x"},
                    TextCase{"OneSlash", "http:/us:pw@host/x?q", "host/x"},
                    TextCase{"NoSlashes", "us:pw@host/x?q", "host/x"},
                    TextCase{"SlashInWord", "http://us:p/w@host/x?q", "http://host/x"},
                    TextCase{"AtAndSlashInWord", "http://us:p@w:q/d@host/x", "http://host/x"},
                    TextCase{"AtInWord", "http://us:p@w@host/x", "http://host/x"},
                    TextCase{"QueryMarkInWord", "http://us:p?w@host/x", "http://"},
                    TextCase{"QueryMarkInFirst", "us:p?w@host/x", ""},
                    TextCase{"AtInPath", "http://host/a@b", "http://host/a@b"},
                    TextCase{"AtInPathAfterUser", "http://us:pw@host/a@b", "http://host/a@b"},
                    TextCase{"AtInPathAfterPort", "http://host:8080/a@b", "http://host:8080/a@b"},
                    TextCase{"AtInPathAfterLiteral", "http://[fe80::a]:80/a@b",
                             "http://[fe80::a]:80/a@b"},
                    TextCase{"BrokenLiteral", "http://[us:p/w@host/x", "http://host/x"},
                    TextCase{"AtInQuery", "http://host/x?mail=a@b", "http://host/x"},
                    TextCase{"File", "file:///a:b/c@d.mp4", "file:///a:b/c@d.mp4"},
                    TextCase{"FileOfOneSlash", "file:/a:b/c@d.mp4", "file:/a:b/c@d.mp4"},
                    TextCase{"NameOfPipeline", "pipeline:cam@home", "pipeline:cam@home"},
                    TextCase{"UriInQuery", "http://host/x?u=http://us:pw@host", "http://host/x"},
                    TextCase{"OnlyQuery", "?token=1", ""}, TextCase{"OnlyFragment", "#t=1", ""}),
    kNameOf);

class CPublicTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(CPublicTextTest, UrisInATextAreShownWithoutTheirSecrets) {
    EXPECT_EQ(PublicText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    All, CPublicTextTest,
    testing::Values(
        TextCase{"Plain", "Could not read a/b@c?", "Could not read a/b@c?"},
        TextCase{"Quoted", "Invalid URI \"//us:pw@host/x?q\".", "Invalid URI \"//host/x\"."},
        TextCase{"QuotedWithSpace", "URI 'http://us:p w@host/x?q=1 2' failed",
                 "URI 'http://host/x' failed"},
        TextCase{"MarkInQuoted", "URI \"http://us:p\"w@host/x?q\" failed",
                 "URI \"http://host/x\" failed"},
        TextCase{"NotClosed", "no \"http://us:pw@host/x is", "no \"http://host/x is"},
        TextCase{"Word", "open http://us:pw@host/x?token=1 failed", "open http://host/x failed"},
        TextCase{"InBrackets", "(http://host/x?q=//y) (//us@host)", "(http://host/x (//host)"},
        TextCase{"AfterName", "URL:http://us:pw@host/x", "URL:http://host/x"},
        TextCase{"OtherMarks", "\u00bbhttp://us:pw@host/x?q\u00ab", "\u00bbhttp://host/x"},
        TextCase{"Two", "//a@b/c //d@e/f", "//b/c //e/f"}, TextCase{"Path", "/a//b@c", "/a//b@c"}),
    kNameOf);

TEST(CPublicTextLengthTest, ALongTextIsCutBetweenCharacters) {
    const std::string text(kLongestText - 1, 'a');
    EXPECT_EQ(CutText(text + "\u00e4"), text);
    EXPECT_EQ(CutText(text + "bc"), text + "b");
    EXPECT_EQ(PublicText(text + "bc"), text + "b");
}

TEST(CPublicTextLengthTest, AUriThatReachesBeyondTheCutShowsNoSecret) {
    const std::string text(kLongestText - 15, ' ');
    EXPECT_EQ(PublicText(text + "http://us:secretsecret@host/x"), text + "http://host/x");
}

}  // namespace
