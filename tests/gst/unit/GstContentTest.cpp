// Copyright 2026 The Tallyra authors
// SPDX-License-Identifier: Apache-2.0

#include "MapperFixture.h"
#include "TYGstContent.h"

#include <gmock/gmock.h>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class CGstContentTest : public CMapperTest {
  protected:
    void Start(const std::string& uri) { At(0, TYSourceReady{uri}); }
    Texts Contents(int time) {
        RunUntil(time);
        return m_Collector.m_Contents;
    }
    static TYDescription Described(const std::string& uri, const std::string& title) {
        TYDescription description;
        description.uri = uri;
        description.title = title;
        return description;
    }
};

TEST_F(CGstContentTest, SecretsOfTheUriAreNotReported) {
    Start("https://user:word@example.org:8080/a/b%20c.mp4?token=1#t=5");
    EXPECT_THAT(Contents(100), ElementsAre("https://example.org:8080/a/b%20c.mp4 'b c.mp4' 0"));
}

TEST_F(CGstContentTest, AUriOfSecretsOnlyIsReportedAsUnknown) {
    Start("?token=secret");
    EXPECT_THAT(Contents(100), ElementsAre("uri:unknown 'uri:unknown' 0"));
}

TEST_F(CGstContentTest, ATitleIsNeverEmpty) {
    Start("http://example.org/");
    EXPECT_THAT(Contents(100), ElementsAre("http://example.org/ 'example.org' 0"));
}

TEST_F(CGstContentTest, TheTitleOfAUriWithoutNamesIsTheUri) {
    Start("//");
    EXPECT_THAT(Contents(100), ElementsAre("// '//' 0"));
}

TEST_F(CGstContentTest, TheTagReplacesTheTitleFromThePath) {
    Start("http://example.org/film.mp4");
    At(500, TYTags{"Night Train", "", 0, false});
    At(600, TYTags{"Night Train", "", 0, false});
    EXPECT_THAT(Contents(1000), ElementsAre("http://example.org/film.mp4 'film.mp4' 0",
                                            "http://example.org/film.mp4 'Night Train' 0"));
}

TEST_F(CGstContentTest, TheDescriptionComesBeforeTheTag) {
    At(0, Described("", "Described"));
    Start("http://example.org/film.mp4");
    At(500, TYTags{"Night Train", "", 0, false});
    EXPECT_THAT(Contents(1000), ElementsAre("http://example.org/film.mp4 'Described' 0"));
}

TEST_F(CGstContentTest, ADescriptionWaitsForItsUri) {
    At(0, Described("http://example.org/b.mp4", "B"));
    Start("http://example.org/a.mp4");
    At(1000, TYEndOfStream{});
    At(2000, TYSourceReady{"http://example.org/b.mp4"});
    EXPECT_THAT(Contents(3000), ElementsAre("http://example.org/a.mp4 'a.mp4' 0",
                                            "http://example.org/b.mp4 'B' 0"));
}

TEST_F(CGstContentTest, ADescriptionMayHaveItsUriUnescaped) {
    At(0, Described("file:///My Film (1).mp4", "Mine"));
    At(1, TYSourceReady{"file:///My%20Film%20(1).mp4"});
    EXPECT_THAT(Contents(1000), ElementsAre("file:///My%20Film%20(1).mp4 'Mine' 0"));
}

TEST_F(CGstContentTest, ADescriptionIsForgottenWhenItsPlaybackEnds) {
    At(0, Described("", "Described"));
    Start("http://example.org/a.mp4");
    At(1000, TYEndOfStream{});
    At(2000, TYSourceReady{"http://example.org/a.mp4"});
    EXPECT_EQ(Contents(3000).back(), "http://example.org/a.mp4 'a.mp4' 0");
}

TEST_F(CGstContentTest, ADescriptionDuringAPlaybackReplacesTheOne) {
    Start("http://example.org/a.mp4");
    TYDescription description = Described("", "Now");
    description.duration = 5000;
    description.drmType = TY_DRM_WIDEVINE;
    description.contentType = TY_CONTENT_TRAILER;
    At(1000, description);
    EXPECT_THAT(Contents(2000),
                ElementsAre("http://example.org/a.mp4 'a.mp4' 0",
                            "http://example.org/a.mp4 'Now' 0 duration 5000 DRM 2 type 3",
                            "duration 5000", "type 3"));
}

TEST_F(CGstContentTest, TheDurationIsReportedWhenItIsKnown) {
    StartPlayback("http://example.org/a.mp4");
    At(1000, TYSample{.position = 0, .duration = 30'000, .isAsked = true});
    At(2000, TYSample{.position = 1000, .duration = 30'000, .isAsked = true});
    EXPECT_THAT(Contents(3000),
                ElementsAre("http://example.org/a.mp4 'a.mp4' 0", "duration 30000"));
}

TEST_F(CGstContentTest, LiveContentHasNoDuration) {
    StartPlayback("http://example.org/a.mp4");
    At(1000, TYSample{.position = 0, .duration = 30'000, .isAsked = true, .isLive = true});
    EXPECT_THAT(Contents(3000), ElementsAre("http://example.org/a.mp4 'a.mp4' 0", "type 1"));
}

TEST_F(CGstContentTest, ContentOfUnknownLengthIsNotLive) {
    StartPlayback("http://example.org/a.webm");
    At(1000, TYSample{.position = 0, .isAsked = true});
    EXPECT_THAT(Contents(3000), ElementsAre("http://example.org/a.webm 'a.webm' 0"));
}

TEST_F(CGstContentTest, AnAdaptiveStreamOfUnknownLengthIsLive) {
    StartPlayback("http://example.org/a.m3u8");
    At(1000, TYSample{.position = 0, .isAsked = true, .isAdaptive = true});
    EXPECT_THAT(Contents(3000), ElementsAre("http://example.org/a.m3u8 'a.m3u8' 0", "type 1"));
}

TEST_F(CGstContentTest, AFailedQueryDoesNotTakeTheDurationBack) {
    StartPlayback("http://example.org/a.m3u8");
    At(1000, TYSample{.position = 0, .duration = 9000, .isAsked = true, .isAdaptive = true});
    At(2000, TYSample{.position = 1000, .isAsked = true, .isAdaptive = true});
    EXPECT_THAT(Contents(3000),
                ElementsAre("http://example.org/a.m3u8 'a.m3u8' 0", "duration 9000"));
}

TEST_F(CGstContentTest, TheFirstKnownSystemThatProtectsTheStreamIsReported) {
    Start("http://example.org/a.mp4");
    At(100, TYProtection{"00000000-0000-0000-0000-000000000000"});
    At(101, TYProtection{"EDEF8BA9-79D6-4ACE-A3C8-27DCD51D21ED"});
    At(102, TYProtection{"9a04f079-9840-4286-ab92-e65be0885f95"});
    EXPECT_THAT(Contents(1000),
                ElementsAre("http://example.org/a.mp4 'a.mp4' 0", "DRM 100", "DRM 2"));
}

// The contents of one pipeline, one after the other.
class CGstContentsTest : public testing::Test {
  protected:
    // @return what the collector was told
    std::vector<std::string> Begin(const std::string& uri) {
        m_Content.End();
        m_Content.Forget();
        m_Collector.m_Contents.clear();
        m_Content.Begin(uri, 0);
        return m_Collector.m_Contents;
    }
    void Describe(const std::string& uri, const std::string& title) {
        TYDescription description;
        description.uri = uri;
        description.title = title;
        m_Content.Describe(description);
    }

    CFakeCollector m_Collector;
    CTYGstContent m_Content{m_Collector};
};

TEST_F(CGstContentsTest, WhatTheStreamToldIsForgotten) {
    Begin("x:a");
    m_Content.SetTags({"Night Train", "Film", 0, true});
    m_Content.SetProtection({"edef8ba9-79d6-4ace-a3c8-27dcd51d21ed"});
    m_Content.SetSample({.duration = 9000, .isAsked = true});
    EXPECT_THAT(Begin("x:b"), ElementsAre("x:b 'x:b' 0"));
    m_Content.SetSample({.isAsked = true, .isLive = true});
    EXPECT_EQ(m_Collector.m_Contents.back(), "type 1");
    EXPECT_THAT(Begin("x:c"), ElementsAre("x:c 'x:c' 0"));
    m_Content.SetSample({.isAsked = true, .isAdaptive = true});
    EXPECT_EQ(m_Collector.m_Contents.back(), "type 1");
    EXPECT_THAT(Begin("x:d"), ElementsAre("x:d 'x:d' 0"));
}

TEST_F(CGstContentsTest, TheSameDurationOfTheNextContentIsToldAgain) {
    for (const char* pUri : {"x:a", "x:b"}) {
        Begin(pUri);
        m_Content.SetSample({.duration = 9000, .isAsked = true});
        EXPECT_EQ(m_Collector.m_Contents.back(), "duration 9000");
    }
}

TEST_F(CGstContentsTest, WhatTheContentBeganWithIsNotToldTwice) {
    TYDescription description;
    description.duration = 9000;
    description.contentType = TY_CONTENT_TRAILER;
    m_Content.Describe(description);
    EXPECT_THAT(Begin("x:a"), ElementsAre("x:a 'x:a' 0 duration 9000 type 3"));
    m_Content.SetSample({.duration = 9000, .isAsked = true});
    EXPECT_THAT(m_Collector.m_Contents, testing::SizeIs(1));
}

TEST_F(CGstContentsTest, EverythingDescribedIsReported) {
    TYDescription description;
    description.title = "Night Train";
    description.channel = "one";
    description.genre = "Film";
    description.customInfo = "row 7";
    description.drmType = TY_DRM_WIDEVINE;
    m_Content.Describe(description);
    EXPECT_THAT(Begin("x:a"),
                ElementsAre("x:a 'Night Train' 0 genre Film channel one custom row 7 DRM 2"));
    m_Content.SetTags({"Tag", "Tagged", 0, true});
    m_Content.SetProtection({"9a04f079-9840-4286-ab92-e65be0885f95"});
    EXPECT_EQ(m_Collector.m_Contents.back(),
              "x:a 'Night Train' 0 genre Film channel one custom row 7 DRM 2");
}

TEST_F(CGstContentsTest, ADescriptionIsUsedOnce) {
    TYDescription description;
    description.uri = "x:b";
    description.duration = 9000;
    m_Content.Describe(description);
    EXPECT_THAT(Begin("x:b"), ElementsAre("x:b 'x:b' 0 duration 9000"));
    EXPECT_THAT(Begin("x:b"), ElementsAre("x:b 'x:b' 0"));
}

TEST_F(CGstContentsTest, ADescriptionOfAnotherContentWaitsDuringAPlayback) {
    Begin("x:a");
    Describe("x:b", "B");
    EXPECT_THAT(m_Collector.m_Contents, testing::SizeIs(1));
    EXPECT_THAT(Begin("x:b"), ElementsAre("x:b 'B' 0"));
}

TEST_F(CGstContentsTest, ALaterDescriptionOfTheSameContentReplacesTheOne) {
    Describe("x:a", "First");
    Describe("x:a", "Second");
    EXPECT_THAT(Begin("x:a"), ElementsAre("x:a 'Second' 0"));
    EXPECT_THAT(Begin("x:a"), ElementsAre("x:a 'x:a' 0"));
}

TEST_F(CGstContentsTest, TheOldestOfTooManyDescriptionsIsDropped) {
    for (int i = 0; i <= 64; ++i) {
        Describe("x:" + std::to_string(i), "Described");
    }
    EXPECT_THAT(Begin("x:0"), ElementsAre("x:0 'x:0' 0"));
    EXPECT_THAT(Begin("x:1"), ElementsAre("x:1 'Described' 0"));
    EXPECT_THAT(Begin("x:64"), ElementsAre("x:64 'Described' 0"));
}

TEST_F(CGstContentsTest, TagsBeforeTheContentAreToldWithIt) {
    m_Content.SetTags({"Night Train", "", 0, true});
    EXPECT_THAT(m_Collector.m_Contents, IsEmpty());
    m_Content.Begin("x:a", 0);
    EXPECT_THAT(m_Collector.m_Contents, ElementsAre("x:a 'Night Train' 0"));
}

TEST_F(CGstContentsTest, TheTitleFromThePathIsUnescapedButNoControlCharacter) {
    EXPECT_THAT(Begin("http://a/b%41%0a%zz%4"),
                ElementsAre("http://a/b%41%0a%zz%4 'bA%0a%zz%4' 0"));
}

}  // namespace
