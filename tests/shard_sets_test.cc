// Shard sets: the hash of a shard fed in any pieces, the manifest's text and
// its refusals, and convert -shards: shards that put together are the file,
// each of a line at least, balanced by bytes, written with a manifest that
// records them, and its refusals, which leave nothing behind.
#include "data/shard_sets.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "data/brisvel_error.h"
#include "support/test_util.h"
#include "training/checkpoint.h"

using namespace brisvel;

namespace {

// Lines with comments, CRLF ends and no last line end; largest: the
// largest index written.
std::string generated(int lines, unsigned seed, uint32_t& largest) {
  // The standard fixes what mt19937 yields for a seed, so equal arguments give the same text on
  // every run.
  std::mt19937 rng(seed);
  std::string text;
  largest = 0;
  for (int i = 0; i < lines; ++i) {
    // A comment is a line beyond the count asked for, so a caller that needs the true number of
    // lines has to count the newlines.
    if (rng() % 30 == 0) text += "# a comment\n";
    text += rng() % 2 ? "1" : "-1";
    uint32_t index = 0;
    // Now and then a long line, so that bytes and lines do not go together.
    const int pairs = rng() % 25 == 0 ? 200 : 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < pairs; ++k) {
      // Steps of 1 to 20 keep a line's indexes rising from at least 1, so the last one is the
      // line's largest and the maximum below needs no other.
      index += 1 + rng() % 20;
      text += " " + std::to_string(index) + ":0." + std::to_string(rng() % 99);
    }
    largest = std::max(largest, index);
    if (i + 1 < lines) text += rng() % 7 == 0 ? "\r\n" : "\n";
  }
  return text;
}

// The folder's names, temporaries included.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, not a failure.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  // readdir promises no order; sorted, two listings can be compared as they are.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(ShardSets, AHashFedInPiecesIsTheHashOfTheWhole) {
  std::string text;
  for (int i = 0; i < 9; ++i)
    text += "1 1:1\n-1 2:0.5 7:3\n\n1 3:" + std::to_string(i);
  ShardHasher one;
  one.add(text.data(), text.size());
  const uint64_t whole = one.hash();
  // Each of the nine repeats holds three newlines, hence 27; the last "1 3:8" has no line end and
  // is not counted.
  EXPECT_EQ(one.line_count(), 27u);
  // Two cuts make three pieces. With a = 0 or b = a some pieces are empty, and many cuts fall
  // inside a line, so neither may matter to the hash or the line count.
  for (size_t a = 0; a <= text.size(); a += 5)
    for (size_t b = a; b <= text.size(); b += 7) {
      ShardHasher h;
      h.add(text.data(), a);
      h.add(text.data() + a, b - a);
      h.add(text.data() + b, text.size() - b);
      ASSERT_EQ(h.hash(), whole) << a << " " << b;
      ASSERT_EQ(h.line_count(), 27u) << a << " " << b;
      ASSERT_EQ(h.bytes, text.size());
    }
  // Any one byte changed, moved or dropped changes the hash.
  for (size_t i = 0; i < text.size(); ++i) {
    std::string changed = text;
    // The XOR alters any byte and keeps the length, while the drop shortens the text by one and
    // moves what follows, so both kinds of damage are tried at every place.
    changed[i] ^= 0x20;
    std::string dropped = text;
    dropped.erase(i, 1);
    for (const std::string& other : {changed, dropped}) {
      ShardHasher h;
      h.add(other.data(), other.size());
      ASSERT_NE(h.hash(), whole) << i;
    }
  }
  // Pieces of a larger file: streamed in odd sizes, and read on threads by
  // the check, the same hash.
  std::string large;
  while (large.size() < 2 * ShardHasher::kPieceBytes + 12345) large += text;
  ShardHasher streamed;
  for (size_t at = 0; at < large.size(); at += 99991)
    streamed.add(large.data() + at, std::min<size_t>(99991, large.size() - at));
  const std::string path = write_temp_file(large);
  // The name is not the file's and the dimension 0 is below the indexes in the text, yet no
  // problem is expected: the check goes by lines, bytes and hash.
  ShardRecord record{"x", streamed.line_count(), streamed.bytes,
                     streamed.hash(), 0};
  EXPECT_EQ(record.lines, static_cast<uint64_t>(
                              std::count(large.begin(), large.end(), '\n')));
  EXPECT_EQ(shard_problem(path, &record), std::nullopt);
  // One bit flipped just inside the second piece leaves the size as it was, so the byte count
  // cannot give the change away, and a check that hashed the first piece alone would miss it.
  large[ShardHasher::kPieceBytes + 7] ^= 1;
  const std::string changed_path = write_temp_file(large);
  EXPECT_NE(shard_problem(changed_path, &record)->find("the shard's hash is"),
            std::string::npos);

  // A hash that filled short input up with zeros and left out the length would take these two for
  // the same.
  ShardHasher empty, zero;
  zero.add("\0", 1);
  EXPECT_NE(empty.hash(), zero.hash());
}

TEST(ShardSets, AManifestReadsBackAndADamagedOneIsRefused) {
  ShardManifest m;
  // The first hash starts with a zero digit. A writer that dropped it would give a short hash, and
  // the cases below expect a short one to be refused.
  m.shards = {{"d.0", 3, 40, 0x0123456789abcdefull, 12},
              {"d.1", 2, 25, 0xfedcba9876543210ull, 30}};
  // The set's line is derived from the shards: 3 + 2 = 5 lines, and the larger of 12 and 30 as the
  // dimension.
  m.set = set_record(m.shards);
  const std::string text = manifest_text(m);
  const ShardManifest back = parse_manifest(text, "m");
  ASSERT_EQ(back.shards.size(), 2u);
  EXPECT_EQ(back.shards[1].name, "d.1");
  EXPECT_EQ(back.shards[1].hash, 0xfedcba9876543210ull);
  EXPECT_EQ(back.set.lines, 5u);
  EXPECT_EQ(back.set.dimension, 30u);
  EXPECT_EQ(manifest_text(back), text);

  const size_t set_at = text.find("set ");
  struct Case {
    std::string text, line;  // the manifest, and the line told
  };
  const std::vector<Case> cases = {
      {"", "m: an empty file"},
      {"brisvel-shards 2\n", "m:1: not a shard set's manifest"},
      {text.substr(0, set_at), "no line for the whole set"},
      {text + "shard d.2 lines 1 bytes 1 hash 0000000000000000 dimension 1\n",
       "m:5: a line after the set's"},
      {"brisvel-shards 1\nshard d.0 lines 3 bytes 40 hash 12 dimension 1\n",
       "m:2: not \"shard <name> lines"},
      {"brisvel-shards 1\nshard d.0 lines x bytes 40\n", "m:2: not \"shard"},
      {"brisvel-shards 1\npart d.0\n", "m:2: neither"},
      {text.substr(0, set_at) + "set shards 3" +
           text.substr(set_at + std::string("set shards 2").size()),
       "m:4: the set has 3 shards"},
      // A shard's line changed, the set's not.
      {text.substr(0, text.find("lines 2 bytes 25")) + "lines 1 bytes 25" +
           text.substr(text.find("lines 2 bytes 25") + 16),
       "m:4: the set's line is not its shards'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_manifest(c.text, "m");
      // Reached only when parse_manifest returns; it fails the test but lets the remaining cases
      // run.
      ADD_FAILURE() << "taken";
    } catch (const BrisvelError& e) {
      EXPECT_NE(full_message(e).find(c.line), std::string::npos)
          << full_message(e);
    }
  }
}

TEST(ShardSets, TheManifestBesideAPattern) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.%02d", "a.manifest"},
      {"dir/part-%d.txt", "dir/part-manifest.txt"},
      {"100%%-%3d", "100%-manifest"},
  };
  for (const auto& [pattern, manifest] : cases)
    EXPECT_EQ(manifest_beside(pattern), manifest) << pattern;
  // The width follows the largest number, not the count: 12 shards end at 11 and need two digits,
  // 10 shards end at 9 and need one.
  EXPECT_EQ(shard_set_names("x/d.txt", 12, "").pattern, "x/d.txt.%02d");
  EXPECT_EQ(shard_set_names("x/d.txt", 10, "").pattern, "x/d.txt.%d");
  // The pattern is a format, so a % of the file's own name has to be doubled, or it would be read
  // as the start of a number's place.
  EXPECT_EQ(shard_set_names("x/d%", 3, "y").pattern, "y/d%%.%d");
  EXPECT_EQ(shard_set_names("x/d", 3, "y/").manifest, "y/d.manifest");
}

TEST(ConvertShards, ShardsThatPutTogetherAreTheFileWithTheirManifest) {
  uint32_t largest = 0;
  const std::string text = generated(300, 4, largest);
  // The last line has no newline, hence the 1 added; comment lines count as well, so this can be
  // more than 300.
  const int line_count =
      static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  size_t longest = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    // end + 1 takes in the newline, also for the last line, which gets one in its shard.
    longest = std::max(longest, end + 1 - at);
    at = end + 1;
  }
  // The last count is the most the file allows: every shard then holds exactly one line.
  for (int shards : {1, 2, 7, line_count}) {
    SCOPED_TRACE(shards);
    const std::string dir = new_folder();
    const std::string data = dir + "/set.txt";
    {
      std::FILE* f = std::fopen(data.c_str(), "wb");
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    const ToolRun run =
        run_tool("convert", {"-shards", std::to_string(shards), data});
    ASSERT_EQ(run.status, 0) << run.err;
    const ShardSetNames names = shard_set_names(data, shards, "");
    EXPECT_EQ(run.out, "shards " + names.pattern + " (" +
                           std::to_string(shards) + "), manifest " +
                           names.manifest + "\n");
    const ShardManifest m = read_manifest(names.manifest);
    // Fatal on a mismatch, because the loop below indexes the shards up to this count.
    ASSERT_EQ(m.shards.size(), static_cast<size_t>(shards));
    std::string joined;
    uint32_t dimension = 0;
    for (int i = 0; i < shards; ++i) {
      const ShardRecord& r = m.shards[i];
      const std::string shard = read_file(dir + "/" + r.name);
      EXPECT_EQ(r.bytes, shard.size());
      EXPECT_EQ(r.lines, static_cast<uint64_t>(
                             std::count(shard.begin(), shard.end(), '\n')));
      EXPECT_GE(r.lines, 1u);
      EXPECT_EQ(shard.back(), '\n');
      ShardHasher hasher;
      hasher.add(shard.data(), shard.size());
      EXPECT_EQ(r.hash, hasher.hash());
      // Cuts fall at line ends, so a shard may pass its equal share by about one line. The 1 makes
      // up for the division's rounding down.
      EXPECT_LE(shard.size(), text.size() / shards + longest + 1);
      EXPECT_EQ(shard_problem(dir + "/" + r.name, &r), std::nullopt);
      dimension = std::max(dimension, r.dimension);
      joined += shard;
    }
    EXPECT_EQ(joined, text + "\n");  // the last line ended
    EXPECT_EQ(dimension, largest);
    EXPECT_EQ(m.set.lines, static_cast<uint64_t>(line_count));
    // The shards, the manifest and the input itself; a temporary left behind would make the count
    // larger.
    EXPECT_EQ(listing(dir).size(), static_cast<size_t>(shards) + 2);
  }
}

TEST(ConvertShards, InAFolderOfItsOwn) {
  const std::string data = write_temp_file("1 1:1\n-1 2:1\n1 3:1\n");
  const std::string dir = new_folder();
  const ToolRun run = run_tool("convert", {"-shards", "3", data, dir});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string name = data.substr(data.rfind('/') + 1);
  // The input lies outside this folder, so the list is the whole output, and digits sort before
  // the manifest's letter.
  EXPECT_EQ(listing(dir),
            (std::vector<std::string>{name + ".0", name + ".1", name + ".2",
                                      name + ".manifest"}));
  EXPECT_EQ(read_file(dir + "/" + name + ".1"), "-1 2:1\n");
}

TEST(ConvertShards, RefusalsInOneLineLeaveNothingBehind) {
  const std::string dir = new_folder();
  const auto file = [&](const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
  };
  std::string late_bad;
  for (int i = 0; i < 500; ++i) late_bad += "1 1:1 2:2\n";
  late_bad += "-1 3:x\n";
  const std::string three = file("three", "1 1:1\n-1 2:1\n1 3:1");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-shards", "0", three},
       "-shards needs a whole number from 1 to 2147483647, not \"0\""},
      {{"-shards", "2x", three}, "not \"2x\""},
      {{"-shards", "4", three},
       "has 3 lines, fewer than the 4 shards asked for"},
      {{"-shards", "2", file("empty", "")}, "has 0 lines"},
      {{"-shards", "3", file("late", late_bad)}, "late:501: \"3:x\""},
      {{"-shards", "2", dir + "/none"}, "error w/ " + dir + "/none"},
      {{"-shards", "2", three, dir + "/no/such"},
       "error w/ " + dir + "/no/such"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    // Taken after the cases' input files were written, so any difference later comes from the run
    // itself.
    const std::vector<std::string> before = listing(dir);
    const ToolRun run = run_tool("convert", c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(listing(dir), before);
  }
}
