// The broker section, the URL, the course name, the password file and the outbox on disk.
#include "broker_settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "../core/temp_folder.h"
#include "outbox.h"

namespace zelvora {
namespace {

using testing::TempFolder;

TEST(BrokerSettings, SectionOfItsOwnWithDefaultsOff) {
  const IniProfile empty("/nonexistent/zelvora.ini", "[Settings]\nAutoArm=1\n");
  const BrokerSettings off = ReadBrokerSettings(empty);
  EXPECT_EQ(off.url, "");  // nothing is published unless a URL is given
  EXPECT_EQ(off.course, "main");
  const IniProfile set("/nonexistent/zelvora.ini",
                       "[Broker]\nURL=mqtts://broker.example:8884\nCourse=lane2\nUser=desk\n"
                       "PasswordFile=/home/desk/.broker-password\nCaFile=/etc/ca.pem\n");
  const BrokerSettings s = ReadBrokerSettings(set);
  EXPECT_EQ(s.url, "mqtts://broker.example:8884");
  EXPECT_EQ(s.course, "lane2");
  EXPECT_EQ(s.user, "desk");
  EXPECT_EQ(s.passwordFile, "/home/desk/.broker-password");
  EXPECT_EQ(s.caFile, "/etc/ca.pem");
}

struct UrlCase {
  const char* url;
  bool ok;
  bool tls;
  const char* host;
  int port;
  const char* why;  // part of the message when refused
};

TEST(BrokerSettings, UrlIsReadOrRefusedWithItsReason) {
  const UrlCase cases[] = {
      {"mqtt://localhost", true, false, "localhost", 1883, ""},
      {"mqtt://10.1.2.3:1884/", true, false, "10.1.2.3", 1884, ""},
      {"mqtts://broker.example", true, true, "broker.example", 8883, ""},
      {"mqtt://[::1]:1999", true, false, "::1", 1999, ""},
      {"mqtt://[::1]", true, false, "::1", 1883, ""},
      {"", false, false, "", 0, "does not begin with mqtt:// or mqtts://"},
      {"http://localhost", false, false, "", 0, "does not begin with mqtt://"},
      {"localhost:1883", false, false, "", 0, "does not begin with mqtt://"},
      {"mqtt://", false, false, "", 0, "names no host"},
      {"mqtt://:1883", false, false, "", 0, "names no host"},
      {"mqtt://host:", false, false, "", 0, "no port after"},
      {"mqtt://host:abc", false, false, "", 0, "not a number"},
      {"mqtt://host:70000", false, false, "", 0, "above 65535"},
      {"mqtt://host:0", false, false, "", 0, "port 0"},
      {"mqtt://user:secret@host", false, false, "", 0, "holds a user name"},
      {"mqtt://host/topic", false, false, "", 0, "no host name holds"},
      {"mqtt://ho st", false, false, "", 0, "no host name holds"},
      {"mqtt://[::1", false, false, "", 0, "without its \"]\""},
      {"mqtt://[zz]:1", false, false, "", 0, "malformed IPv6"},
      {"mqtt://[::1]x", false, false, "", 0, "after the address"},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    std::string error;
    const auto a = ParseBrokerUrl(c.url, error);
    ASSERT_EQ(a.has_value(), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(a->tls, c.tls);
      EXPECT_EQ(a->host, c.host);
      EXPECT_EQ(a->port, c.port);
    } else {
      EXPECT_NE(error.find(std::string("The broker URL \"") + c.url + "\""), std::string::npos)
          << error;
      EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
  }
}

TEST(BrokerSettings, CourseIsOneTopicLevel) {
  const std::pair<std::string, bool> cases[] = {
      {"main", true},
      {"Lane 2", true},
      {"", false},
      {"a/b", false},
      {"a+", false},
      {"#", false},
      {"a\nb", false},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
  };
  for (const auto& [course, ok] : cases) {
    SCOPED_TRACE(course);
    std::string error;
    EXPECT_EQ(ValidCourseName(course, error), ok);
    EXPECT_EQ(error.empty(), ok);
  }
}

TEST(BrokerSettings, PasswordFileOnlyWhenTheOwnerAloneReadsIt) {
  TempFolder dir;
  struct Case {
    const char* name;
    mode_t mode;
    const char* content;
    const char* refusal;  // nullptr: read
  };
  const Case cases[] = {
      {"owner", 0600, "s3cret\nignored\n", nullptr},
      {"owner-ro", 0400, "s3cret", nullptr},
      {"crlf", 0600, "s3cret\r\n", nullptr},
      {"group", 0640, "s3cret\n", "is readable by group or others"},
      {"others", 0604, "s3cret\n", "is readable by group or others"},
      {"large", 0600, nullptr, "is larger than 1 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write(c.name, c.content ? c.content : std::string(2000, 'x'));
    ASSERT_EQ(chmod((dir / c.name).c_str(), c.mode), 0);
    std::string error;
    const auto password = ReadPasswordFile(dir / c.name, error);
    if (!c.refusal) {
      ASSERT_TRUE(password) << error;
      EXPECT_EQ(*password, "s3cret");
    } else {
      EXPECT_FALSE(password);
      EXPECT_NE(error.find("The password file " + (dir / c.name) + " " + c.refusal),
                std::string::npos)
          << error;
    }
  }
  // Neither a link, nor a FIFO (which must not hang), nor a folder, nor nothing.
  std::filesystem::create_symlink(dir / "owner", dir / "link");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  const std::pair<const char*, const char*> others[] = {{"link", "is a symbolic link"},
                                                        {"fifo", "is not a regular file"},
                                                        {"folder", "is not a regular file"},
                                                        {"missing", "cannot be opened"}};
  for (const auto& [name, refusal] : others) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_FALSE(ReadPasswordFile(dir / name, error));
    EXPECT_NE(error.find(refusal), std::string::npos) << error;
  }
}

TEST(Outbox, MessagesComeBackInOrderAfterAReopen) {
  TempFolder dir;
  const std::string path = dir / "outbox";
  std::vector<std::uint64_t> ids;
  {
    Outbox box(path);
    EXPECT_TRUE(box.Waiting().empty());
    for (int i = 0; i < 12; ++i) {  // past 10: the order is numeric, not by the text's length
      ids.push_back(box.Add(
          {"zelvora/main/run/s/" + std::to_string(i), "{\"n\":" + std::to_string(i) + "}"}));
    }
    box.Remove(ids[3]);
  }
  // A write that a stop cut short leaves a hidden temporary file: it is cleared away.
  dir.Write("outbox/.00000000000000000099.msg.tmp", "ZELVORA-OUT");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Outbox again(path);
  std::vector<std::uint64_t> expected = ids;
  expected.erase(expected.begin() + 3);
  EXPECT_EQ(again.Waiting(), expected);
  EXPECT_FALSE(std::filesystem::exists(dir / "outbox/.00000000000000000099.msg.tmp"));
  std::string error;
  const auto m = again.Read(ids[11], error);
  ASSERT_TRUE(m) << error;
  EXPECT_EQ(m->topic, "zelvora/main/run/s/11");
  EXPECT_EQ(m->payload, "{\"n\":11}");
  // New messages go after the old ones.
  EXPECT_GT(again.Add({"zelvora/main/last", "{}"}), ids.back());
}

TEST(Outbox, TwoStartsOnOneOutboxReplaceNothing) {
  TempFolder dir;
  Outbox first(dir / "outbox");
  Outbox second(dir / "outbox");  // opened before the first filed anything
  const std::uint64_t a = first.Add({"zelvora/main/last", "{\"from\":1}"});
  const std::uint64_t b = second.Add({"zelvora/main/last", "{\"from\":2}"});
  EXPECT_NE(a, b);
  std::string error;
  EXPECT_EQ(first.Read(a, error)->payload, "{\"from\":1}");
  EXPECT_EQ(first.Read(b, error)->payload, "{\"from\":2}");
}

TEST(Outbox, DamagedMessagesAreRefusedAndSetAside) {
  const std::string good = Outbox::Encode({"zelvora/main/last", "{\"number\":1}"});
  ASSERT_TRUE(Outbox::Decode(good));
  std::string flipped = good;
  flipped.back() = '2';
  std::string wrongSize = good;
  wrongSize.replace(wrongSize.find("\n12 "), 4, "\n13 ");
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 3)},
      {"a byte flipped", flipped},
      {"size disagrees", wrongSize},
      {"trailing bytes", good + "x"},
      {"no magic", good.substr(1)},
      {"no topic", Outbox::Encode({"", "{}"})},
      {"huge size", "ZELVORA-OUTBOX 1\nt\n99999999999 00000000\n"},
      {"size with a leading zero", std::string(good).replace(good.find("\n12 "), 4, "\n012 ")},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(Outbox::Decode(bytes));
  }

  TempFolder dir;
  Outbox box(dir / "outbox");
  const std::uint64_t id = box.Add({"zelvora/main/last", "{}"});
  dir.Write("outbox/" + box.PathOf(id).substr(box.Directory().size() + 1), flipped);
  std::string error;
  EXPECT_FALSE(box.Read(id, error));
  EXPECT_NE(error.find("damaged and was set aside"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::exists(box.PathOf(id) + ".bad"));

  // A link planted at a message's name is not followed.
  const std::uint64_t linked = box.Add({"zelvora/main/last", "{}"});
  std::filesystem::remove(box.PathOf(linked));
  dir.Write("elsewhere", good);
  std::filesystem::create_symlink(dir / "elsewhere", box.PathOf(linked));
  EXPECT_FALSE(box.Read(linked, error));
  EXPECT_EQ(dir.Read("elsewhere"), good);

  EXPECT_THROW(box.Add({"zelvora/main/last", std::string(Outbox::kMaxPayloadBytes + 1, 'x')}),
               FileError);
}

// A message numbered at the top of the range, or 0, is no message this program filed: the next
// number never wraps into 0, which would be taken for a message in memory and never removed.
TEST(Outbox, NumbersNeverWrapPastAMessageAtTheTopOfTheRange) {
  TempFolder dir;
  std::filesystem::create_directories(dir / "outbox");
  const std::string message = Outbox::Encode({"zelvora/main/last", "{}"});
  dir.Write("outbox/18446744073709551615.msg", message);
  dir.Write("outbox/00000000000000000000.msg", message);
  Outbox box(dir / "outbox");
  EXPECT_TRUE(box.Waiting().empty());
  EXPECT_EQ(box.Add({"zelvora/main/last", "{}"}), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "outbox/18446744073709551615.msg"));
  EXPECT_FALSE(std::filesystem::exists(dir / "outbox/00000000000000000000.msg"));
  EXPECT_TRUE(std::filesystem::exists(dir / "outbox/18446744073709551615.msg.bad"));
}

TEST(Outbox, LinkInPlaceOfTheFolderIsRefused) {
  TempFolder dir;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "outbox");
  EXPECT_THROW(Outbox box(dir / "outbox"), FileError);
}

}  // namespace
}  // namespace zelvora
