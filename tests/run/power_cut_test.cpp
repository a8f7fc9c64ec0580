// A run cut short by a power cut at every one of its steps (and just after
// its last), on each layout, with and without a backup: afterwards every file
// of the world is its old or its new version, every region file in its new
// version finds its external chunks in theirs, and every file the run
// replaced lies in the backup.
//
// A power cut loses what no flush made durable (support/fault_file_system.h);
// a test cutting a run after step k tries the directory changes no flush made
// durable both lost and kept, and each of them alone kept or alone lost: a
// system may write them in any order.  A killed process loses nothing of the
// page cache, so no test through the executable can see a missing flush.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "fault_file_system.h"
#include "nbt/nbt.h"
#include "run/backup.h"
#include "run/run.h"
#include "test_util.h"
#include "world/level_dat.h"
#include "world/region_file.h"
#include "world/world.h"
#include "world_builder.h"

namespace fs = std::filesystem;

namespace {

// Bytes that do not compress.
Bytes noise(size_t n, uint32_t seed) {
  Bytes out(n);
  for (unsigned char &b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(seed >> 24);
  }
  return out;
}

// What the run does to each chunk: sets a byte array PowerCut beside its
// coordinates, large_bytes of noise in the chunk at x 0 when large_bytes is
// not 0 (too large for its region), else a few bytes.  The same on every run,
// so that a second run leaves every file as the first one's.
struct Edit {
  size_t large_bytes = 0;
};

int set_power_cut_tag(nbt_file *nf, options *, void *pf_opt) {
  const Edit &edit = *static_cast<const Edit *>(pf_opt);
  nbt_tag *level = nbt_find_tag_by_name("Level", nf->root);
  nbt_tag *holder = level != nullptr ? level : nf->root;
  nbt_tag *x = nbt_find_tag_by_name("xPos", holder);
  const bool large =
      edit.large_bytes != 0 && x != nullptr && nbt_cast_int(x) != nullptr && *nbt_cast_int(x) == 0;
  Bytes bytes = large ? noise(edit.large_bytes, 7) : Bytes{1, 2, 3, 4};
  if (nbt_tag *n = nbt_find_tag_by_name("Noise", holder)) nbt_remove_tag(n, holder);
  nbt_tag *tag = nbt_find_tag_by_name("PowerCut", holder);
  if (tag == nullptr) {
    if (nbt_new_byte_array(&tag, "PowerCut") != 0) return kDamagedChunk;
    nbt_add_tag(tag, holder);
  }
  nbt_set_byte_array(tag, bytes.data(), static_cast<int>(bytes.size()));
  return 1;
}

// Sends standard error to /dev/null while it lives: every cut run reports its
// failed writes.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  int saved_;
};

bool is_temporary(const std::string &rel) {
  const std::string name = fs::path(rel).filename().string();
  if (name.size() != 11 || name.compare(0, 5, ".nbt-") != 0) return false;
  for (size_t i = 5; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

bool is_region_file(const std::string &rel) {
  const std::string ext = fs::path(rel).extension().string();
  return ext == ".mca" || ext == ".mcr";
}

// Whether two versions of the file rel are the same: a region file's table of
// timestamps says when the run wrote, which differs from run to run.
bool same_version(const std::string &rel, const std::optional<Bytes> &a,
                  const std::optional<Bytes> &b) {
  if (!a || !b) return !a && !b;
  if (!is_region_file(rel) || a->size() != b->size() || a->size() < 8192) return *a == *b;
  return std::equal(a->begin(), a->begin() + 4096, b->begin()) &&
         std::equal(a->begin() + 8192, a->end(), b->begin() + 8192);
}

std::optional<Bytes> version(const Files &files, const std::string &rel) {
  auto it = files.find(rel);
  return it == files.end() ? std::nullopt : std::optional<Bytes>(it->second);
}

// The manifest with its time line (the clock's) as one fixed text.
std::string without_time(const Bytes &manifest) {
  std::string text(manifest.begin(), manifest.end());
  const size_t at = text.find("time: ");
  if (at == std::string::npos) return text;
  const size_t end = text.find('\n', at);
  return text.substr(0, at) + "time: T" + (end == std::string::npos ? "" : text.substr(end));
}

// The region file in dir that holds the external chunk file c.X.Z.mcc.
std::string region_of_external(const std::string &rel, const std::string &region_ext) {
  int x, z;
  const fs::path path(rel);
  if (std::sscanf(path.filename().string().c_str(), "c.%d.%d.mcc", &x, &z) != 2) return "";
  return (path.parent_path() /
          ("r." + std::to_string(x >> 5) + "." + std::to_string(z >> 5) + region_ext))
      .string();
}

enum class Kept { kNoBackup, kLinks, kCopies };
void PrintTo(Kept kept, std::ostream *os) {
  *os << (kept == Kept::kNoBackup ? "no backup" : kept == Kept::kLinks ? "links" : "copies");
}

struct Layout {
  const char *name;
  // Makes the world at path and says how the run must see it.
  std::function<void(const ScratchDir &dir, const std::string &path, options *opt, Edit *edit)>
      make;
};

void detect(const std::string &path, options *opt) {
  opt->format = detect_world_format(path.c_str(), LevelDat::read(path), &opt->data_version);
}

void mkworld(const ScratchDir &dir, const std::string &path, const std::string &format) {
  const std::string made = make_world(MKWORLD_PATH, dir, "made", 4, {format, "", true});
  fs::rename(made, path);
}

const Layout kLayouts[] = {
    {"ChunkFiles",
     [](const ScratchDir &dir, const std::string &path, options *opt, Edit *) {
       mkworld(dir, path, "alpha");
       detect(path, opt);
     }},
    {"McRegion",
     [](const ScratchDir &dir, const std::string &path, options *opt, Edit *) {
       mkworld(dir, path, "mcregion");
       detect(path, opt);
     }},
    {"Anvil",
     [](const ScratchDir &dir, const std::string &path, options *opt, Edit *) {
       mkworld(dir, path, "anvil");
       detect(path, opt);
     }},
    {"Palette",
     [](const ScratchDir &, const std::string &path, options *opt, Edit *) {
       copy_tree(std::string(TEST_DATA_DIR) + "/palette-worlds/world-1.21.11", path);
       detect(path, opt);
     }},
    // Two chunks, the first of which grows too large for its region and
    // moves to its external file.
    {"ExternalChunk",
     [](const ScratchDir &, const std::string &path, options *opt, Edit *edit) {
       put_file(path, "region/r.0.0.mcr",
                region_of({chunk_document({}, 0, 0), chunk_document({}, 1, 0)}));
       opt->format = WORLD_MCREGION;
       opt->data_version = kFirstExternalChunksDataVersion;
       edit->large_bytes = 1'100'000;
     }},
    {"ExternalChunkBack",
     [](const ScratchDir &, const std::string &path, options *opt, Edit *) {
       const Bytes inline1 = zlib(chunk_document({}, 1, 0));
       RegionFile empty;
       put_file(path, "region/r.0.0.mcr",
                build_region_image(empty,
                                   {{0, nullptr, 0, 2 | kExternalFlag, 1},
                                    {1, inline1.data(), inline1.size(), 2, 1}},
                                   nullptr));
       put_file(
           path, "region/c.0.0.mcc",
           zlib(chunk_document({}, 0, 0, {nbtbytes::byte_array("Noise", noise(1'100'000, 3))})));
       opt->format = WORLD_MCREGION;
       opt->data_version = kFirstExternalChunksDataVersion;
     }},
};

class PowerCut : public ::testing::TestWithParam<std::tuple<size_t, Kept>> {
 protected:
  void SetUp() override {
    layout_ = &kLayouts[std::get<0>(GetParam())];
    kept_ = std::get<1>(GetParam());
    layout_->make(dir_, original(), &opt_, &edit_);
    opt_.set |= OPT_JOBS;
    opt_.jobs = 1;  // one thread: the k-th step is the same in every run
    before_ = read_files(original());
  }
  void TearDown() override { set_file_system(nullptr); }

  std::string original() const { return dir_.file("original"); }
  std::string world() const { return dir_.file("world"); }
  std::string backup_dir() const { return dir_.file("backup"); }

  // A fresh world and fault file system, then one run through it, cut at
  // step cut (0: not cut).  Returns the run's result.
  int run(uint64_t cut) {
    fs::remove_all(world());
    fs::remove_all(backup_dir());
    copy_tree(original(), world());
    fault_ = std::make_unique<FaultFileSystem>(&system_file_system());
    if (kept_ == Kept::kCopies) fault_->treat_as_other_file_system(backup_dir());
    fault_->cut_power_after(cut);
    set_file_system(fault_.get());
    options opt = opt_;
    Edit edit = edit_;
    QuietStderr quiet;
    if (kept_ == Kept::kNoBackup)
      return update_all_chunks(world().c_str(), set_power_cut_tag, nullptr, &opt, &edit);
    Backup backup;
    if (!backup.create(backup_dir(), world(), "power cut test").ok()) return 1;
    return update_all_chunks(world().c_str(), set_power_cut_tag, nullptr, &opt, &edit, &backup);
  }

  // The names the cut run changed that no flush made durable, but for the
  // temporaries (their names differ from run to run, and whether one is
  // left over changes nothing): they go with the other names only when all
  // are kept.
  std::vector<std::string> names_not_durable() const {
    std::vector<std::string> names;
    for (const std::string &name : fault_->names_not_durable())
      if (!is_temporary(name)) names.push_back(name);
    return names;
  }

  // Checks the world (and backup) after a power cut that cut the run at
  // step k and kept the names described by kept.
  void check(uint64_t k, const std::string &kept) {
    SCOPED_TRACE((k <= steps_ ? "cut at step " + std::to_string(k) + " of " : "cut after ") +
                 std::to_string(steps_) + ", names kept: " + kept);
    const Files now = read_files(world());
    std::set<std::string> rels;
    for (const Files *files : std::initializer_list<const Files *>{&before_, &after_, &now})
      for (const auto &entry : *files) rels.insert(entry.first);
    std::set<std::string> in_new_version;  // and not in the old
    for (const std::string &rel : rels) {
      if (now.count(rel) != 0 && is_temporary(rel)) continue;
      const std::optional<Bytes> old_v = version(before_, rel), new_v = version(after_, rel),
                                 now_v = version(now, rel);
      const bool is_old = same_version(rel, now_v, old_v), is_new = same_version(rel, now_v, new_v);
      EXPECT_TRUE(is_old || is_new)
          << rel << " is neither its old nor its new version" << (now_v ? "" : " (missing)");
      if (is_new && !is_old) in_new_version.insert(rel);
    }
    for (const std::string &rel : rels) {
      const std::string region = region_of_external(rel, ".mcr");
      if (region.empty() || in_new_version.count(region) == 0 || after_.count(rel) == 0) continue;
      EXPECT_TRUE(same_version(rel, version(now, rel), version(after_, rel)))
          << region << " is new, its external chunk " << rel << " is not";
    }
    for (const std::string &rel : rels) {
      const std::string region = region_of_external(rel, ".mcr");
      if (region.empty() || in_new_version.count(region) != 0 || before_.count(rel) == 0) continue;
      EXPECT_TRUE(now.count(rel) != 0)
          << region << " is old, its external chunk " << rel << " is gone";
    }
    if (kept_ != Kept::kNoBackup) check_backup(in_new_version);
  }

  // Every file the backup holds is the one a whole run keeps, the manifest is
  // one it held on the way, and every world file in its new version was kept
  // (or noted as created) first.
  void check_backup(const std::set<std::string> &in_new_version) {
    const Files now = fs::exists(backup_dir()) ? read_files(backup_dir()) : Files{};
    std::string manifest;
    for (const auto &[rel, bytes] : now) {
      // The manifest is written to a file of its own and renamed into place
      // before the first file is kept: one cut short may stay beside.
      if (is_temporary(rel) || rel == std::string(Backup::kManifest) + ".part") continue;
      if (rel == Backup::kManifest) {
        manifest = without_time(bytes);
        const std::string whole = without_time(backup_after_.at(rel));
        EXPECT_EQ(whole.compare(0, manifest.size(), manifest), 0)
            << "the manifest is not one of those on the way:\n"
            << manifest;
        continue;
      }
      EXPECT_TRUE(same_version(rel, bytes, version(backup_after_, rel)))
          << "backup/" << rel << " is not the file kept";
    }
    for (const std::string &rel : in_new_version) {
      if (before_.count(rel) != 0) {
        EXPECT_TRUE(same_version(rel, version(now, rel), version(before_, rel)))
            << rel << " is new but the backup does not hold its old version";
        EXPECT_NE(manifest.find(" " + rel + "\n"), std::string::npos)
            << rel << " is new but the manifest does not list it";
      } else {
        EXPECT_NE(manifest.find("created " + rel + "\n"), std::string::npos)
            << rel << " was created but the manifest does not say so";
      }
    }
  }

  ScratchDir dir_;
  const Layout *layout_ = nullptr;
  Kept kept_ = Kept::kNoBackup;
  options opt_{};
  Edit edit_;
  std::unique_ptr<FaultFileSystem> fault_;
  Files before_, after_, backup_after_;
  uint64_t steps_ = 0;
};

TEST_P(PowerCut, EveryFileIsOldOrNewAtEveryStep) {
  ASSERT_EQ(run(0), 0);
  steps_ = fault_->operations();
  after_ = read_files(world());
  if (kept_ != Kept::kNoBackup) backup_after_ = read_files(backup_dir());
  ASSERT_NE(after_, before_);
  ASSERT_GT(steps_, 0u);
  // k = N + 1: the power goes once the run has ended, before anything
  // flushes what it left unflushed.
  for (uint64_t k = 1; k <= steps_ + 1; ++k) {
    run(k);
    ASSERT_EQ(fault_->power_was_cut(), k <= steps_) << k;
    const std::vector<std::string> changed = names_not_durable();
    ASSERT_EQ(fault_->simulate_power_cut(), "");
    check(k, "none");
    // The next run finds the world whole and finishes it.
    {
      // Its flushes, too, are only recorded: the disk's would cost the most.
      fault_ = std::make_unique<FaultFileSystem>(&system_file_system());
      set_file_system(fault_.get());
      options opt = opt_;
      Edit edit = edit_;
      QuietStderr quiet;
      EXPECT_EQ(update_all_chunks(world().c_str(), set_power_cut_tag, nullptr, &opt, &edit), 0);
    }
    // But for an external file whose chunk went back into its region file
    // before the cut: its region file no longer points at it, so it is
    // unused, and no run removes it.
    Files finished = read_files(world());
    std::erase_if(finished, [&](const auto &entry) {
      return after_.count(entry.first) == 0 && entry.first.ends_with(".mcc") &&
             before_.count(entry.first) != 0;
    });
    EXPECT_EQ(finished.size(), after_.size()) << "cut at " << k;
    for (const auto &[rel, bytes] : finished)
      EXPECT_TRUE(same_version(rel, bytes, version(after_, rel))) << rel << " cut at " << k;

    // The same cut, keeping all, one or all but one of the name changes.
    std::vector<std::function<bool(const std::string &)>> choices;
    std::vector<std::string> described;
    if (!changed.empty()) {
      choices.push_back([](const std::string &) { return true; });  // temporaries too
      described.push_back("all");
    }
    for (const std::string &name : changed) {
      if (changed.size() < 2) break;
      choices.push_back([name](const std::string &p) { return p == name; });
      const std::string shown = fs::relative(name, dir_.path()).string();
      described.push_back(shown);
      if (changed.size() < 3) continue;
      choices.push_back([name](const std::string &p) { return p != name; });
      described.push_back("all but " + shown);
    }
    for (size_t i = 0; i < choices.size(); ++i) {
      run(k);
      ASSERT_EQ(names_not_durable(), changed) << k;
      ASSERT_EQ(fault_->simulate_power_cut(choices[i]), "");
      check(k, described[i]);
    }
    if (HasFailure()) return;
  }
  std::printf("%s: %llu steps\n", layout_->name, static_cast<unsigned long long>(steps_));
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<size_t, Kept>> &info) {
  static const char *const kept[] = {"", "BackupLinks", "BackupCopies"};
  return std::string(kLayouts[std::get<0>(info.param)].name) +
         kept[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Layouts, PowerCut,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kLayouts)),
                                            ::testing::Values(Kept::kNoBackup, Kept::kLinks,
                                                              Kept::kCopies)),
                         case_name);

}  // namespace
