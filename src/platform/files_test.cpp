#include "platform/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/format.h"
#include "common/text.h"
#include "testing/temp_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace varevo::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(PathsTest, JoinParentAndFileName) {
  std::string sep(1, kPathSeparator);
  EXPECT_EQ(joinPath("a", "b"), "a" + sep + "b");
  EXPECT_EQ(joinPath("a" + sep, sep + "b"), "a" + sep + "b");
  EXPECT_EQ(joinPath("", "b"), "b");
  EXPECT_EQ(parentPath("/x/y/z.json"), "/x/y");
  EXPECT_EQ(parentPath("C:\\Users\\u\\config.json"), "C:\\Users\\u");
  EXPECT_EQ(parentPath("/x"), "/");
  EXPECT_EQ(parentPath("C:\\x"), "C:\\");
  EXPECT_EQ(parentPath("plain"), "");
  EXPECT_EQ(fileNameOf("C:\\a/b\\c.exe"), "c.exe");
  EXPECT_EQ(fileNameOf("c.exe"), "c.exe");
}

class FilesTest : public ::testing::Test {
 protected:
  testing::temporaryFolder folder_;
};

TEST_F(FilesTest, WriteReplaceAppendAndRead) {
  std::string path = folder_.file("配置.json");
  ASSERT_FALSE(writeFile(path, "first version, longer"));
  ASSERT_FALSE(writeFile(path, "second"));
  EXPECT_EQ(readFile(path, 100).value(), "second");

  ASSERT_FALSE(replaceFile(path, "third"));
  EXPECT_EQ(readFile(path, 100).value(), "third");
  EXPECT_THAT(listDirectory(folder_.path()).value(), ElementsAre("配置.json")) << "no temporary file left";

  ASSERT_FALSE(appendFile(path, "+more"));
  EXPECT_EQ(readFile(path, 100).value(), "third+more");
  EXPECT_EQ(fileSize(path).value(), 10u);
  EXPECT_TRUE(fileExists(path));
  EXPECT_FALSE(directoryExists(path));
}

TEST_F(FilesTest, ReadRefusesFilesOverTheCap) {
  std::string path = folder_.file("big.bin");
  ASSERT_FALSE(writeFile(path, std::string(1000, 'x')));
  EXPECT_EQ(readFile(path, 1000).value().size(), 1000u);
  auto refused = readFile(path, 999);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, HasSubstr(path));
  EXPECT_NE(refused.error().kind, ErrorKind::notFound);
}

TEST_F(FilesTest, MissingFilesAreNotFoundWithOperationAndPath) {
  std::string missing = folder_.file("missing.json");
  auto read = readFile(missing, 100);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ErrorKind::notFound);
  EXPECT_THAT(read.error().message, StartsWith("open " + missing + ": "));

  EXPECT_EQ(removeFile(missing)->kind, ErrorKind::notFound);
  EXPECT_EQ(fileSize(missing).error().kind, ErrorKind::notFound);
  EXPECT_EQ(fileReader::open(missing).error().kind, ErrorKind::notFound);
  EXPECT_EQ(listDirectory(folder_.file("no-folder")).error().kind, ErrorKind::notFound);
  EXPECT_FALSE(fileExists(missing));
  auto inMissingFolder = writeFile(joinPath(folder_.file("no-folder"), "x"), "x");
  ASSERT_TRUE(inMissingFolder);
  EXPECT_EQ(inMissingFolder->kind, ErrorKind::notFound);
}

TEST_F(FilesTest, PathsWithNulAreRefused) {
  std::string path = folder_.file("a");
  path += '\0';
  path += "b";
  EXPECT_TRUE(writeFile(path, "x"));
  EXPECT_FALSE(fileExists(folder_.file("a")));
}

TEST_F(FilesTest, RenameReplacesAnExistingTarget) {
  std::string from = folder_.file("new.exe");
  std::string to = folder_.file("current.exe");
  ASSERT_FALSE(writeFile(from, "new"));
  ASSERT_FALSE(writeFile(to, "old"));
  ASSERT_FALSE(renameFile(from, to));
  EXPECT_EQ(readFile(to, 10).value(), "new");
  EXPECT_FALSE(fileExists(from));
  EXPECT_EQ(renameFile(from, to)->kind, ErrorKind::notFound);
}

TEST_F(FilesTest, CreateDirectoriesAndListOnlyFiles) {
  std::string nested = joinPath(joinPath(folder_.path(), "a"), "b");
  ASSERT_FALSE(createDirectories(nested));
  ASSERT_FALSE(createDirectories(nested)) << "an existing folder is fine";
  EXPECT_TRUE(directoryExists(nested));
  ASSERT_FALSE(writeFile(joinPath(nested, "z.png"), "z"));
  ASSERT_FALSE(writeFile(joinPath(nested, "index.json"), "{}"));
  ASSERT_FALSE(createDirectories(joinPath(nested, "sub")));
  EXPECT_THAT(listDirectory(nested).value(), ElementsAre("index.json", "z.png"));

  ASSERT_FALSE(writeFile(folder_.file("plain"), "x"));
  EXPECT_TRUE(createDirectories(joinPath(folder_.file("plain"), "child"))) << "a file is in the way";
}

TEST_F(FilesTest, ModifiedTimeIsNearNow) {
  std::string path = folder_.file("t");
  ASSERT_FALSE(writeFile(path, "x"));
  auto millis = fileModifiedMillis(path);
  ASSERT_TRUE(millis);
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  EXPECT_LT(std::abs(now - *millis), 5 * 60 * 1000);
}

TEST_F(FilesTest, StreamingWriterAndReader) {
  std::string path = folder_.file("download.part");
  {
    auto writer = fileWriter::create(path);
    ASSERT_TRUE(writer);
    ASSERT_FALSE(writer->write("hello "));
    ASSERT_FALSE(writer->write("world"));
    ASSERT_FALSE(writer->close());
    ASSERT_FALSE(writer->close()) << "closing twice does nothing";
    EXPECT_TRUE(writer->write("late")) << "a closed writer refuses writes";
  }
  auto reader = fileReader::open(path);
  ASSERT_TRUE(reader);
  ASSERT_FALSE(reader->seek(6));
  char buffer[32];
  EXPECT_EQ(std::string(buffer, reader->read(buffer, sizeof buffer).value()), "world");
  EXPECT_EQ(reader->read(buffer, sizeof buffer).value(), 0u);
}

// Every append is one write, so lines from many threads never mix inside a line.
TEST_F(FilesTest, ConcurrentAppendsKeepLinesWhole) {
  std::string path = folder_.file("varevo.log");
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string line = formatText("thread=%d ", t) + std::string(300 + t * 37, static_cast<char>('a' + t)) + "\n";
      for (int i = 0; i < kLines; ++i) appendFile(path, line);
    });
  }
  for (auto& thread : threads) thread.join();

  auto text = readFile(path, 16 << 20);
  ASSERT_TRUE(text);
  auto lines = splitString(*text, '\n');
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines + 1));
  EXPECT_EQ(lines.back(), "");
  lines.pop_back();
  for (const auto& line : lines) {
    int t = line.size() > 7 ? line[7] - '0' : -1;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 40);
    ASSERT_EQ(line, formatText("thread=%d ", t) + std::string(300 + t * 37, static_cast<char>('a' + t)));
  }
}

#ifndef _WIN32
TEST_F(FilesTest, WrittenFilesAndFoldersAreOwnerOnly) {
  std::string nested = folder_.file("app/images");
  ASSERT_FALSE(createDirectories(nested));
  struct stat info {};
  ASSERT_EQ(::stat(folder_.file("app").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  std::vector<std::pair<std::string, std::function<MaybeError(const std::string&)>>> writers = {
      {"written", [](const std::string& p) { return writeFile(p, "x"); }},
      {"appended", [](const std::string& p) { return appendFile(p, "x"); }},
      {"replaced", [](const std::string& p) { return replaceFile(p, "x"); }},
      {"streamed", [](const std::string& p) { return fileWriter::create(p)->close(); }},
  };
  for (const auto& [name, write] : writers) {
    std::string path = joinPath(nested, name);
    ASSERT_FALSE(write(path)) << name;
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
}
#endif

}  // namespace
}  // namespace varevo::platform
