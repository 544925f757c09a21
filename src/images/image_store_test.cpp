#include "images/image_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/format.h"
#include "common/hex.h"
#include "images/image_test_support.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testing::dataURL;
using testing::imageBytes;
using testing::pngDataURL;

std::string idOf(std::string_view source) { return hexEncode(platform::sha256(source)).substr(0, 24); }

std::string readBody(platform::httpResponse& response) {
  auto body = platform::readUpTo(*response.body, 1 << 20);
  return body.value_or("<read failed>");
}

std::vector<std::string> idsOf(const std::vector<proxyImage>& images) {
  std::vector<std::string> ids;
  for (const proxyImage& image : images) ids.push_back(image.ID);
  return ids;
}

class imageStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<imageStore> openStore() {
    auto store = std::make_unique<imageStore>(root(), log.logger(), "http://127.0.0.1:9230", "tok");
    store->load();
    return store;
  }
  std::string root() const { return folder.file("images"); }
  std::string indexText() const { return platform::readFile(platform::joinPath(root(), "index.json"), 1 << 24).value_or(""); }

  testing::temporaryFolder folder;
  testing::logRecorder log;
};

TEST(decodeImageSource, readsDataURLsAndRefusesEverythingElse) {
  struct testCase {
    std::string source;
    std::string mimeType;
    std::string bytes;
    bool ok;
  };
  const testCase cases[] = {
      {"data:image/png;base64,aGVsbG8=", "image/png", "hello", true},
      {"DATA:IMAGE/PNG;BASE64,aGVsbG8=", "IMAGE/PNG", "hello", true},
      {"data:image/jpeg;name=x;base64,aGVs\r\nbG8=", "image/jpeg", "hello", true},
      {"data:image/png;base64,aGVsbG8", "image/png", "", false},
      {"data:image/png;base64,!!!!", "image/png", "", false},
      {"data:image/png,aGVsbG8=", "", "", false},
      {"data:image/png;base64", "", "", false},
      {"https://example.com/a.png", "image/png", "", false},
  };
  for (const testCase& c : cases) {
    decodedImage decoded = decodeImageSource(c.source);
    EXPECT_EQ(decoded.mimeType, c.mimeType) << c.source;
    EXPECT_EQ(decoded.bytes, c.bytes) << c.source;
    EXPECT_EQ(decoded.ok, c.ok) << c.source;
  }
}

TEST(imageExtension, fixedTypesThenTheSystemTableThenPng) {
  EXPECT_EQ(imageExtension("image/gif"), ".gif");
  EXPECT_EQ(imageExtension("IMAGE/JPEG"), ".jpg");
  EXPECT_EQ(imageExtension("image/webp"), ".webp");
  EXPECT_EQ(imageExtension("image/png"), ".png");
  EXPECT_EQ(imageExtension("image/bmp"), ".bmp");
  EXPECT_EQ(imageExtension("image/x-halcyra-unknown"), ".png");
  EXPECT_EQ(imageExtension(""), ".png");
}

TEST_F(imageStoreTest, addWritesTheFileAndTheIndexInItsFormat) {
  auto store = openStore();
  std::string source = pngDataURL(1);
  ASSERT_TRUE(store->add("  " + source + "\n"));
  std::string id = idOf(source);

  auto images = store->listForConversation("");
  ASSERT_EQ(images.size(), 1u);
  const proxyImage& image = images[0];
  EXPECT_EQ(image.ID, id);
  EXPECT_EQ(image.Source, "http://127.0.0.1:9230/halcyra/image/" + id + "?token=tok");
  EXPECT_EQ(image.DownloadURL, "http://127.0.0.1:9230/halcyra/download/" + id + "?token=tok");
  EXPECT_EQ(image.FileName, "halcyra-" + id + ".png");
  EXPECT_EQ(image.MimeType, "image/png");
  EXPECT_NEAR(static_cast<double>(image.CreatedAt), static_cast<double>(platform::unixMillisNow()), 60000.0);
  EXPECT_EQ(platform::readFile(image.FilePath, 1 << 20).value_or(""), imageBytes(1));

  std::string expected = "{\n  \"images\": [\n    {\n      \"id\": \"" + id + "\",\n      \"source\": \"" + image.Source +
                         "\",\n      \"download_url\": \"" + image.DownloadURL + "\",\n      \"file_name\": \"" +
                         image.FileName + "\",\n      \"mime_type\": \"image/png\",\n      \"created_at\": " +
                         std::to_string(image.CreatedAt) + "\n    }\n  ]\n}";
  EXPECT_EQ(indexText(), expected);
  EXPECT_THAT(log.entries(), ElementsAre(Pair("image.captured", "id=" + id + " bytes=" + std::to_string(source.size()) +
                                                                  " persisted=true")));
}

TEST_F(imageStoreTest, duplicatesAndUnusableSourcesAreNotRecorded) {
  auto store = openStore();
  std::string source = pngDataURL(1);
  EXPECT_TRUE(store->add(source));
  EXPECT_FALSE(store->add(source));
  EXPECT_FALSE(store->add(" \t\n"));
  EXPECT_FALSE(store->add(std::string(kMaxImageSourceBytes + 1, 'a')));
  // The id hashes the text, so a different spelling of the media type is another image.
  EXPECT_TRUE(store->add("data:IMAGE/PNG;base64," + source.substr(std::string("data:image/png;base64,").size())));
  EXPECT_EQ(store->listForConversation("").size(), 2u);
  EXPECT_EQ(log.entries().size(), 2u);
}

TEST_F(imageStoreTest, mediaTypesChooseTheFileExtension) {
  auto store = openStore();
  std::string jpeg = dataURL("image/jpeg", imageBytes(2));
  std::string unknown = dataURL("image/x-halcyra-unknown", imageBytes(3));
  ASSERT_TRUE(store->add(jpeg));
  ASSERT_TRUE(store->add(unknown));
  auto images = store->listForConversation("");
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].FileName, "halcyra-" + idOf(jpeg) + ".jpg");
  EXPECT_EQ(images[0].MimeType, "image/jpeg");
  EXPECT_EQ(images[1].FileName, "halcyra-" + idOf(unknown) + ".png");
  EXPECT_EQ(images[1].MimeType, "image/x-halcyra-unknown");
  EXPECT_TRUE(platform::fileExists(platform::joinPath(root(), images[0].FileName)));

  platform::headerList none;
  auto answer = store->serveImage("GET", none, images[0].ID, false);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.get("Content-Type"), "image/jpeg");
}

TEST_F(imageStoreTest, sourcesWithoutAFileKeepTheirOwnAddressAndAreForgottenAtTheNextStart) {
  auto store = openStore();
  std::string broken = "data:image/png;base64,not*base64";
  std::string link = "https://cdn.example.com/generated/cat.png";
  std::string wrapped = "data:image/png;base64," + base64Encode(imageBytes(4)).insert(40, "\r\n");
  ASSERT_TRUE(store->add(broken));
  ASSERT_TRUE(store->add(link));
  ASSERT_TRUE(store->add(wrapped));

  auto images = store->listForConversation("");
  ASSERT_EQ(images.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_EQ(images[i].Source, i == 0 ? broken : link);
    EXPECT_EQ(images[i].DownloadURL, images[i].Source);
    EXPECT_EQ(images[i].FilePath, "");
    platform::headerList none;
    EXPECT_EQ(store->serveImage("GET", none, images[i].ID, false).status, 404);
  }
  EXPECT_EQ(images[1].MimeType, "image/png");
  EXPECT_NE(images[2].FilePath, "");
  EXPECT_EQ(platform::readFile(images[2].FilePath, 1 << 20).value_or(""), imageBytes(4));
  EXPECT_THAT(log.entries()[0].second, ::testing::EndsWith("persisted=false"));

  auto restarted = openStore();
  EXPECT_THAT(idsOf(restarted->listForConversation("")), ElementsAre(images[2].ID));
}

// Large Base64 is decoded into the file a megabyte of letters at a time: whatever falls on the
// boundaries between those parts, the file holds what one whole decode gives, and a text the
// whole decode refuses leaves no file, as before.
TEST_F(imageStoreTest, base64DecodedInPartsGivesWhatOneWholeDecodeGives) {
  constexpr size_t kPart = 1 << 20;
  const std::string valid = base64Encode(imageBytes(7, kPart * 3 / 4 * 5 / 2));  // two and a half parts
  auto with = [&](size_t at, std::string_view inserted) { return std::string(valid).insert(at, inserted); };
  auto replaced = [&](size_t at, char c) { return std::string(valid).replace(at, 1, 1, c); };
  std::string wrapped;
  for (size_t at = 0; at < valid.size(); at += 76) wrapped += (at ? "\r\n" : "") + valid.substr(at, 76);
  const std::string padded = base64Encode(imageBytes(8, kPart * 3 / 4 * 2 + 1));
  const std::string cases[] = {
      valid,
      wrapped,
      padded,
      base64Encode(imageBytes(9, kPart * 3 / 4 * 2)),  // exactly two parts
      with(kPart - 1, "\r\n"),
      with(kPart, "\n\n\n"),
      // Refused by one whole decode, each wherever it falls.
      replaced(kPart - 1, '='),
      replaced(kPart, '='),
      with(kPart, "=="),
      replaced(valid.size() - 3, '*'),
      valid + "A",
      padded.substr(0, padded.size() - 1),
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string_view base64 = cases[i];
    std::string joined;
    for (char c : base64) {
      if (c != '\r' && c != '\n') joined += c;
    }
    auto expected = base64Decode(joined);
    for (bool asDataURL : {false, true}) {
      std::string kept = folder.file(formatText("case-%zu-%d", i, asDataURL));
      imageStore store(kept, nullptr);
      std::string source = "data:image/png;base64," + (asDataURL ? std::string(base64) : joined);
      ASSERT_TRUE(asDataURL ? store.add(source) : store.addBase64("image/png", base64)) << i;
      proxyImage image = store.listForConversation("").back();
      EXPECT_EQ(image.ID, idOf(source)) << i;
      std::vector<std::string> names = platform::listDirectory(kept).value_or(std::vector<std::string>{});
      if (expected) {
        EXPECT_EQ(platform::readFile(image.FilePath, 1 << 24).value_or("<none>"), *expected) << i;
        EXPECT_THAT(names, ElementsAre(image.FileName, "index.json")) << i;
      } else {
        EXPECT_EQ(image.FilePath, "") << i;
        EXPECT_EQ(image.Source, source) << i;
        EXPECT_THAT(names, ::testing::IsEmpty()) << i << ": no temporary file left";
      }
    }
  }
}

TEST_F(imageStoreTest, aFailingWriteLeavesNoFileAndKeepsTheSource) {
  auto store = openStore();
  std::string base64 = base64Encode(imageBytes(5, 3 << 20));
  platform::failFileWritesAfter(1 << 20);
  bool added = store->addBase64("image/png", base64);
  platform::failFileWritesAfter(std::nullopt);
  ASSERT_TRUE(added);
  proxyImage image = store->listForConversation("").back();
  EXPECT_EQ(image.FilePath, "");
  EXPECT_EQ(image.Source, "data:image/png;base64," + base64);
  EXPECT_THAT(platform::listDirectory(root()).value_or(std::vector<std::string>{}), ::testing::IsEmpty());
}

TEST_F(imageStoreTest, theHundredAndFirstImageDropsTheOldestRecordButNotItsFile) {
  auto store = openStore();
  for (int i = 0; i < 101; ++i) ASSERT_TRUE(store->add(pngDataURL(i)));
  auto images = store->listForConversation("");
  ASSERT_EQ(images.size(), 100u);
  std::string oldest = idOf(pngDataURL(0));
  EXPECT_EQ(images.front().ID, idOf(pngDataURL(1)));
  EXPECT_EQ(images.back().ID, idOf(pngDataURL(100)));
  EXPECT_EQ(indexText().find(oldest), std::string::npos);
  EXPECT_TRUE(platform::fileExists(platform::joinPath(root(), "halcyra-" + oldest + ".png")));

  EXPECT_TRUE(store->add(pngDataURL(0)));
  images = store->listForConversation("");
  EXPECT_EQ(images.size(), 100u);
  EXPECT_EQ(images.back().ID, oldest);
  EXPECT_EQ(images.front().ID, idOf(pngDataURL(2)));
}

TEST_F(imageStoreTest, listingAndAssociatingFollowConversationKeys) {
  auto store = openStore();
  for (int i = 0; i < 3; ++i) store->add(pngDataURL(i));
  std::string a = idOf(pngDataURL(0)), b = idOf(pngDataURL(1)), c = idOf(pngDataURL(2));

  store->associate({" " + a + " ", b, "000000000000000000000000"}, " thread:1 ");
  EXPECT_THAT(idsOf(store->listForConversation("thread:1")), ElementsAre(a, b));
  EXPECT_THAT(idsOf(store->listForConversation("thread:")), ElementsAre());
  EXPECT_THAT(idsOf(store->listForConversation("")), ElementsAre(a, b, c));

  store->associate({b}, "thread:2");
  EXPECT_THAT(idsOf(store->listForConversation("thread:1")), ElementsAre(a));
  EXPECT_THAT(idsOf(store->listForConversation("thread:2")), ElementsAre(b));

  std::string before = indexText();
  store->associate({c}, "  ");
  store->associate({}, "thread:3");
  EXPECT_EQ(indexText(), before);
  EXPECT_THAT(idsOf(store->listForConversation("thread:3")), ElementsAre());

  auto restarted = openStore();
  EXPECT_THAT(idsOf(restarted->listForConversation("thread:2")), ElementsAre(b));
  auto images = restarted->listForConversation("");
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].ConversationKey, "thread:1");
  EXPECT_EQ(images[2].ConversationKey, "");
  EXPECT_EQ(images[1].CreatedAt, store->listForConversation("")[1].CreatedAt);
}

TEST_F(imageStoreTest, loadKeepsOnlyEntriesWhoseFileIsTheStoresOwn) {
  {
    auto store = openStore();
    store->add(pngDataURL(1));
    store->add(pngDataURL(2));
  }
  std::string kept = idOf(pngDataURL(1));
  std::string deleted = idOf(pngDataURL(2));
  ASSERT_FALSE(platform::removeFile(platform::joinPath(root(), "halcyra-" + deleted + ".png")));
  ASSERT_FALSE(platform::writeFile(folder.file("secret.txt"), "secret"));
  std::string forged = "aaaaaaaaaaaaaaaaaaaaaaaa";
  std::string index = R"({"images": [
    {"id": ")" + kept + R"(", "source": "x", "download_url": "x", "file_name": "halcyra-)" + kept +
                      R"(.png", "mime_type": "image/png", "created_at": 5, "conversation_key": "thread:7"},
    {"id": ")" + deleted + R"(", "file_name": "halcyra-)" + deleted + R"(.png"},
    {"id": ")" + forged + R"(", "file_name": "../secret.txt"},
    {"id": "../secret.txt", "file_name": "halcyra-../secret.txt"},
    {"id": ")" + forged + R"(", "file_name": "halcyra-)" + forged + R"(./../../secret.txt"},
    {"id": "", "file_name": ""}
  ]})";
  ASSERT_FALSE(platform::writeFile(platform::joinPath(root(), "index.json"), index));

  auto store = openStore();
  auto images = store->listForConversation("");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].ID, kept);
  EXPECT_EQ(images[0].Source, "http://127.0.0.1:9230/halcyra/image/" + kept + "?token=tok");
  EXPECT_EQ(images[0].DownloadURL, "http://127.0.0.1:9230/halcyra/download/" + kept + "?token=tok");
  EXPECT_EQ(images[0].CreatedAt, 5);
  EXPECT_EQ(images[0].ConversationKey, "thread:7");
}

TEST_F(imageStoreTest, anUnreadableIndexStartsEmpty) {
  for (std::string_view text : {"not json", R"({"images": {}})", R"({"images": [{"id": 5}]})", "[]"}) {
    ASSERT_FALSE(platform::createDirectories(root()));
    ASSERT_FALSE(platform::writeFile(platform::joinPath(root(), "index.json"), text));
    EXPECT_TRUE(openStore()->listForConversation("").empty()) << text;
  }
}

TEST_F(imageStoreTest, refusesLongLinksAndKeepsTheIndexSmall) {
  auto store = openStore();
  std::string longLink = "https://cdn.example.com/" + std::string(30 << 20, 'a');
  EXPECT_FALSE(store->add(longLink));
  EXPECT_FALSE(store->add("https://cdn.example.com/" + std::string(kMaxImageLinkBytes, 'b')));
  EXPECT_FALSE(store->add(dataURL("image/" + std::string(300, 'x'), imageBytes(1))));
  ASSERT_TRUE(store->add(pngDataURL(1)));
  std::string link = "https://cdn.example.com/" + std::string(kMaxImageLinkBytes - 100, 'c');
  ASSERT_TRUE(store->add(link));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(store->add("data:image/png;base64,broken*" + std::string(1 << 16, 'd') + std::to_string(i)));

  EXPECT_EQ(store->listForConversation("").size(), 52u);
  EXPECT_EQ(store->listForConversation("")[1].DownloadURL, link);
  // Only records with a file are written: nothing else would come back at the next start.
  EXPECT_LT(indexText().size(), 1024u);
  EXPECT_THAT(idsOf(openStore()->listForConversation("")), ElementsAre(idOf(pngDataURL(1))));
}

// The store's own index, damaged in different ways: every record that can still be read comes
// back, and the damage is logged.
TEST_F(imageStoreTest, aDamagedOrTooLargeIndexKeepsTheRecordsItCanRead) {
  std::vector<std::string> ids;
  {
    auto store = openStore();
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(store->add(pngDataURL(i)));
      ids.push_back(idOf(pngDataURL(i)));
    }
  }
  const std::string whole = indexText();
  size_t third = whole.find(ids[2]);
  size_t fifth = whole.find(ids[4]);
  ASSERT_NE(fifth, std::string::npos);
  std::string wrongType = whole;
  size_t created = wrongType.find("\"created_at\": ", third);
  wrongType.replace(created, wrongType.find('\n', created) - created, "\"created_at\": \"x\"");
  ASSERT_TRUE(parseJson(wrongType));
  struct row {
    const char* name;
    std::string index;
    size_t readCap;
    std::vector<std::string> kept;
    std::string logged;
  };
  const row rows[] = {
      {"cut in the fifth record", whole.substr(0, fifth + 5), kMaxImageIndexBytes,
       {ids[0], ids[1], ids[2], ids[3]}, "reason=invalid kept=4"},
      {"garbage in the third record", std::string(whole).insert(third + 30, "\"\"garbage"), kMaxImageIndexBytes,
       {ids[0], ids[1], ids[3], ids[4], ids[5]}, "reason=invalid kept=5"},
      {"a record of the wrong type",
       wrongType, kMaxImageIndexBytes, {ids[0], ids[1], ids[3], ids[4], ids[5]}, "reason=invalid kept=5"},
      {"longer than the read cap", whole, fifth, {ids[0], ids[1], ids[2], ids[3]}, "reason=too_large kept=4"},
  };
  for (const row& each : rows) {
    ASSERT_FALSE(platform::writeFile(platform::joinPath(root(), "index.json"), each.index));
    testing::logRecorder damageLog;
    imageStore store(root(), damageLog.logger(), "http://127.0.0.1:9230", "tok", each.readCap);
    store.load();
    EXPECT_EQ(idsOf(store.listForConversation("")), each.kept) << each.name;
    EXPECT_EQ(damageLog.details("image.index_damaged"), std::vector<std::string>{each.logged}) << each.name;
  }
}

TEST(imageStoreWithoutRoot, recordsImagesWithoutFiles) {
  imageStore store("", nullptr);
  ASSERT_TRUE(store.add(pngDataURL(1)));
  auto images = store.listForConversation("");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].Source, pngDataURL(1));
  EXPECT_EQ(images[0].FilePath, "");
}

class imageServingTest : public imageStoreTest {
 protected:
  void SetUp() override {
    store = openStore();
    ASSERT_TRUE(store->add(dataURL("image/png", bytes)));
    id = idOf(dataURL("image/png", bytes));
    modified = platform::fileModifiedMillis(platform::joinPath(root(), "halcyra-" + id + ".png")).value() / 1000;
  }
  platform::httpResponse get(platform::headerList headers, std::string_view method = "GET", bool download = false) {
    return store->serveImage(method, headers, id, download);
  }

  std::string bytes = imageBytes(9, 1000);
  std::unique_ptr<imageStore> store;
  std::string id;
  int64_t modified = 0;
};

TEST_F(imageServingTest, servesTheFileInlineOrAsAnAttachment) {
  auto inline_ = get({});
  EXPECT_EQ(inline_.status, 200);
  EXPECT_EQ(inline_.headers.get("Content-Type"), "image/png");
  EXPECT_EQ(inline_.headers.get("Cache-Control"), "private, max-age=31536000, immutable");
  EXPECT_EQ(inline_.headers.get("Content-Length"), "1000");
  EXPECT_EQ(inline_.headers.get("Last-Modified"), platform::httpDate(modified));
  EXPECT_EQ(inline_.headers.get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(inline_.headers.has("Content-Disposition"));
  EXPECT_EQ(readBody(inline_), bytes);

  auto download = get({}, "GET", true);
  EXPECT_EQ(download.headers.get("Content-Disposition"), "attachment; filename=\"halcyra-" + id + ".png\"");
  EXPECT_EQ(readBody(download), bytes);

  auto head = get({}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.get("Content-Length"), "1000");
  EXPECT_EQ(readBody(head), "");
}

TEST_F(imageServingTest, unknownIdsAndOptions) {
  auto options = get({}, "OPTIONS");
  EXPECT_EQ(options.status, 204);
  EXPECT_EQ(readBody(options), "");

  platform::headerList none;
  for (std::string_view method : {"GET", "OPTIONS"}) {
    for (std::string_view unknown : {std::string_view("ffffffffffffffffffffffff"), std::string_view(""),
                                     std::string_view(id).substr(1)}) {
      auto answer = store->serveImage(method, none, unknown, false);
      EXPECT_EQ(answer.status, 404) << method << " " << unknown;
      EXPECT_EQ(readBody(answer), "404 page not found\n");
    }
  }
}

TEST_F(imageServingTest, byteRanges) {
  struct testCase {
    std::string range;
    int status;
    std::string contentRange;
    std::string body;
  };
  const testCase cases[] = {
      {"bytes=0-9", 206, "bytes 0-9/1000", bytes.substr(0, 10)},
      {"bytes=990-", 206, "bytes 990-999/1000", bytes.substr(990)},
      {"bytes=-5", 206, "bytes 995-999/1000", bytes.substr(995)},
      {"bytes=995-5000", 206, "bytes 995-999/1000", bytes.substr(995)},
      {"bytes=-5000", 206, "bytes 0-999/1000", bytes},
      {"bytes=1000-", 416, "bytes */1000", "invalid range: failed to overlap\n"},
      {"bytes=5-2", 416, "", "invalid range\n"},
      {"items=0-1", 416, "", "invalid range\n"},
      {"bytes=0-1,5-6", 200, "", bytes},
  };
  for (const testCase& c : cases) {
    auto answer = get({{"Range", c.range}});
    EXPECT_EQ(answer.status, c.status) << c.range;
    EXPECT_EQ(answer.headers.get("Content-Range").value_or(""), c.contentRange) << c.range;
    std::string body = readBody(answer);
    EXPECT_EQ(body, c.body) << c.range;
    EXPECT_EQ(answer.headers.get("Content-Length"), std::to_string(body.size())) << c.range;
    if (c.status == 416) {
      EXPECT_NE(answer.headers.get("Content-Type"), "image/png") << c.range;
    }
  }
}

TEST_F(imageServingTest, conditionalRequestsCompareWithTheFilesTime) {
  std::string now = platform::httpDate(modified);
  std::string earlier = platform::httpDate(modified - 60);
  std::string later = platform::httpDate(modified + 60);
  struct testCase {
    platform::headerList headers;
    int status;
  };
  const testCase cases[] = {
      {{{"If-Modified-Since", now}}, 304},
      {{{"If-Modified-Since", later}}, 304},
      {{{"If-Modified-Since", earlier}}, 200},
      {{{"If-Modified-Since", "not a date"}}, 200},
      {{{"If-Unmodified-Since", now}}, 200},
      {{{"If-Unmodified-Since", earlier}}, 412},
      {{{"Range", "bytes=0-3"}, {"If-Range", now}}, 206},
      {{{"Range", "bytes=0-3"}, {"If-Range", earlier}}, 200},
      {{{"Range", "bytes=0-3"}, {"If-Range", "\"etag\""}}, 200},
  };
  for (const testCase& c : cases) {
    auto answer = get(c.headers);
    EXPECT_EQ(answer.status, c.status) << c.headers.fields()[0].first << ": " << c.headers.fields().back().second;
    if (c.status == 304) {
      EXPECT_EQ(readBody(answer), "");
      EXPECT_FALSE(answer.headers.has("Content-Type"));
    }
  }
}

}  // namespace
}  // namespace varevo
