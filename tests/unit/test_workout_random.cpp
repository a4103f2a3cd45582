// A long random workout: thousands of adds (short and long names, sizes from
// nothing to a few hundred KiB), replacements, new folders, and deletions of
// files and whole trees, on a new floppy, a new MSA image and a hard-disk
// partition. After every operation the image is compared with a model of
// what it must hold: the listing, the bytes of what the operation touched,
// and at intervals every file's bytes and fsck.fat's verdict.
//
// The seed and the counts are fixed, so a failure repeats exactly; the trace
// names the operation that went wrong.
#include "plugin_fixtures.h"

#include <map>
#include <optional>
#include <random>
#include <set>

#include "plugin/delete.h"
#include "plugin/extract.h"
#include "plugin/pack.h"

using fx::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t workout_seed = 20260;
// Every this many operations the whole image is extracted and checked by fsck.fat.
constexpr int deep_check_every = 25;
// Usable bytes of the data area a blank 720 KB floppy offers, less a margin
// for folder clusters: below this, adding must never report a full image.
constexpr uint64_t floppy_sure_room = 560 * 1024;
constexpr uint64_t floppy_cluster = 1024;

// The whole content of a file, read in one go (images are read after every operation).
Bytes read_bytes(const std::string& path) {
    Bytes bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    bytes.resize(n > 0 ? size_t(n) : 0);
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    std::fclose(f);
    return bytes;
}

// What the image must hold: path (host form, no drive prefix, folders with a
// trailing '/') to its bytes; folders hold none.
using Model = std::map<std::string, std::optional<Bytes>>;

// A listed item of the image as the model sees it.
struct Seen {
    bool folder;
    int32_t size;
};

struct Workout {
    std::string image;
    const char* target;       // PackFiles target: null for a floppy, "C" for the partition
    std::string prefix;       // listing prefix: "" or "C/"
    bool in_memory;           // a floppy: failures must leave the file as it was
    bool msa;
    uint32_t first_sector;    // partition for fsck.fat (0: the whole file)
    uint32_t sectors;
    const TempDir& dir;
    std::mt19937 rng{workout_seed};
    Model model;
    int step = 0;
    int calls = 0;
    std::set<std::string> touched;

    Workout(const TempDir& d) : dir(d) {}

    // A random number in [lo, hi].
    uint32_t pick(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); }

    // Random bytes of a random size: edges of sectors and clusters, small and large.
    Bytes random_bytes() {
        static const uint32_t edges[] = {0, 1, 511, 512, 513, 1023, 1024, 1025, 2048};
        uint32_t n;
        switch (pick(0, 9)) {
            case 0: case 1: n = edges[pick(0, 8)]; break;
            case 2: n = pick(20000, in_memory ? 90000 : 200000); break;
            default: n = pick(1, 9000);
        }
        Bytes b(n);
        for (auto& x : b) x = uint8_t(rng());
        return b;
    }

    // A random name: mostly a plain 8.3 name in either case, sometimes a long
    // one (files and folders draw long names from different words, so that
    // their 8.3 forms never meet).
    std::string random_name(bool* plain, bool folder = false) {
        static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_-";
        *plain = pick(0, 3) != 0;
        std::string name;
        if (*plain) {
            for (uint32_t i = pick(1, 8); i > 0; --i) name += alphabet[pick(0, sizeof alphabet - 2)];
            if (pick(0, 2) != 0) {
                name += '.';
                for (uint32_t i = pick(1, 3); i > 0; --i) name += alphabet[pick(0, sizeof alphabet - 2)];
            }
            if (pick(0, 1)) name = fx_upper(name);
            return name;
        }
        static const char* words[] = {"Long", "name", "with", "several", "words", "and", "more", "text"};
        name = folder ? "Folder " : "";
        for (uint32_t i = pick(2, 6); i > 0; --i) name += std::string(words[pick(0, 7)]) + (pick(0, 2) ? " " : ".");
        name += std::to_string(pick(0, 99)) + (pick(0, 1) ? ".document" : "");
        return name;
    }

    // ASCII upper case.
    static std::string fx_upper(std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        return s;
    }

    // The folders of the model (with the root as "").
    std::vector<std::string> folders() const {
        std::vector<std::string> out{""};
        for (const auto& [path, bytes] : model)
            if (!bytes) out.push_back(path);
        return out;
    }

    // The files of the model.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& [path, bytes] : model)
            if (bytes) out.push_back(path);
        return out;
    }

    // Data bytes the model's items take, counted in clusters.
    uint64_t used_bytes() const {
        uint64_t used = 0;
        for (const auto& [path, bytes] : model)
            used += bytes ? (bytes->size() + floppy_cluster - 1) / floppy_cluster * floppy_cluster : floppy_cluster;
        return used;
    }

    // Entries in the root folder of the model.
    size_t root_entries() const {
        size_t n = 0;
        for (const auto& [path, bytes] : model) {
            size_t slash = path.find('/');
            if (slash == std::string::npos || slash == path.size() - 1) ++n;
        }
        return n;
    }

    // The image as listed: path without prefix -> what it is.
    std::map<std::string, Seen> listing() {
        std::map<std::string, Seen> seen;
        int32_t result = 0;
        std::vector<fx::Item> items = fx::list_image(image, &result);
        EXPECT_EQ(result, 0) << "the image no longer opens";
        for (const fx::Item& item : items) {
            std::string p = item.path;
            if (p.compare(0, prefix.size(), prefix) != 0) continue;  // another partition
            p = p.substr(prefix.size());
            if (p.empty()) continue;  // the drive's own folder
            seen[p] = Seen{!p.empty() && p.back() == '/', item.size};
        }
        return seen;
    }

    // Every listed file's bytes (only those in `wanted` when it is not empty).
    std::map<std::string, Bytes> extracted(const std::set<std::string>& wanted) {
        std::map<std::string, Bytes> out;
        OpenArchiveData rec{};
        rec.archive_name = const_cast<char*>(image.c_str());
        Archive* h = open_archive(&rec);
        if (!h) return out;
        HeaderData hd;
        const std::string dest = dir / "extracted";
        while (read_header(h, &hd) == 0) {
            std::string p = hd.file_name;
            if (p.compare(0, prefix.size(), prefix) != 0) continue;  // another partition
            p = p.substr(prefix.size());
            if (p.empty()) continue;  // the drive's own folder
            if ((!p.empty() && p.back() == '/') || (!wanted.empty() && !wanted.count(p))) continue;
            EXPECT_EQ(process_file(h, op_extract, nullptr, dest.c_str()), host_ok) << p;
            out[p] = read_bytes(dest);
            std::remove(dest.c_str());
        }
        close_archive(h);
        return out;
    }

    // What fsck.fat finds in the image (an MSA image is checked as the raw sectors hmsa makes of it).
    std::string fsck() {
        if (!msa) return fx::fsck_findings(image, first_sector, sectors);
        const std::string copy = dir / "check.msa";
        const std::string raw = dir / "check.st";
        fx::write_file(copy, read_bytes(image));
        std::remove(raw.c_str());
        fx::run("hmsa '" + copy + "'");  // exits non-zero even when it wrote the file
        std::string findings = pf_exists(raw.c_str()) ? fx::fsck_findings(raw) : "hmsa made nothing\n";
        std::remove(copy.c_str());
        std::remove(raw.c_str());
        return findings;
    }

    // Compare the image with the model: listing always, bytes of the touched
    // files, everything and fsck.fat at intervals.
    void check() {
        if (!pf_exists(image.c_str())) {
            // a new image that no add has made yet
            EXPECT_TRUE(model.empty());
            return;
        }
        std::map<std::string, Seen> seen = listing();
        std::set<std::string> want_paths, seen_paths;
        for (const auto& [path, bytes] : model) want_paths.insert(path);
        for (const auto& [path, s] : seen) seen_paths.insert(path);
        ASSERT_EQ(seen_paths, want_paths);
        for (const auto& [path, bytes] : model) {
            EXPECT_EQ(seen[path].folder, !bytes) << path;
            if (bytes) {
                EXPECT_EQ(uint32_t(seen[path].size), bytes->size()) << path;
            }
        }
        const bool deep = step % deep_check_every == 0;
        std::set<std::string> wanted;
        for (const std::string& p : touched)
            if (model.count(p) && model[p]) wanted.insert(p);
        if (deep || !wanted.empty()) {
            std::map<std::string, Bytes> got = extracted(deep ? std::set<std::string>{} : wanted);
            for (const auto& [path, bytes] : model)
                if (bytes && (deep || wanted.count(path))) {
                    EXPECT_EQ(got[path], *bytes) << path;
                }
        }
        if (deep) {
            EXPECT_EQ(fsck(), "");
        }
        touched.clear();
    }

    // PackFiles of the given host files (relative path -> bytes; folders end in '/').
    int32_t pack(const std::vector<std::pair<std::string, Bytes>>& items) {
        const std::string src = dir / ("src" + std::to_string(++calls));
        std::vector<std::string> names;
        for (const auto& [rel, bytes] : items) {
            names.push_back(rel);
            const std::string full = src + "/" + rel;
            EXPECT_EQ(fx::run("mkdir -p '" + full.substr(0, full.rfind('/')) + "'"), 0);
            if (rel.back() != '/') fx::write_file(full, bytes);
        }
        std::string list = fx::name_list(names);
        std::string inside = host_list_to_image(list.c_str());
        std::string source = src + "/";
        int32_t r = pack_files(image.c_str(), target, source.c_str(), list.c_str(), inside.c_str(), 0);
        fx::run("rm -rf '" + src + "'");
        return r;
    }

    // DeleteFiles of one item (host form).
    int32_t remove(const std::string& item) {
        std::string list = fx::name_list({std::string(target ? "C/" : "") + item});
        std::string inside = host_list_to_image(list.c_str());
        return delete_files(image.c_str(), inside.c_str());
    }

    // True when a failed add may be an honest "full": the image is close to
    // full, or the root folder holds about as many entries as it can.
    bool may_be_full(uint64_t adding) const {
        if (!in_memory) return false;
        return used_bytes() + adding > floppy_sure_room || root_entries() >= 100;
    }

    // Learn where a name went that the add converted: the one new path in
    // `folder`, or the one file there that now holds `bytes`.
    std::string learn_path(const std::string& folder, const std::optional<Bytes>& bytes) {
        std::map<std::string, Seen> seen = listing();
        std::vector<std::string> fresh;
        for (const auto& [path, s] : seen)
            if (!model.count(path)) fresh.push_back(path);
        if (fresh.size() == 1) return fresh[0];
        EXPECT_TRUE(fresh.empty()) << "more than one new item";
        if (!bytes) return std::string();
        std::map<std::string, Bytes> got = extracted({});
        std::string found;
        for (const auto& [path, b] : got)
            if (path.compare(0, folder.size(), folder) == 0 && path.find('/', folder.size()) == std::string::npos &&
                model.count(path) && model[path] && *model[path] != b && b == *bytes)
                found = path;
        EXPECT_FALSE(found.empty()) << "the added file is nowhere";
        return found;
    }

    // Add one or two files to a random folder (new names, or replacing one
    // there); at most one of them has a long name, whose 8.3 form is learnt.
    void op_add() {
        std::vector<std::string> fs = folders();
        const std::string folder = fs[pick(0, uint32_t(fs.size() - 1))];
        std::vector<std::string> here;
        for (const std::string& f : files())
            if (f.compare(0, folder.size(), folder) == 0 && f.find('/', folder.size()) == std::string::npos)
                here.push_back(f.substr(folder.size()));
        std::vector<std::pair<std::string, Bytes>> items;
        std::vector<std::string> expected;  // known 8.3 path, or "" for the long name to learn
        std::set<std::string> names_used;
        bool long_taken = false;
        for (uint32_t k = pick(1, 4) == 1 ? 2 : 1; k > 0; --k) {
            bool plain = true;
            std::string name = !here.empty() && pick(0, 4) == 0 ? here[pick(0, uint32_t(here.size() - 1))]
                                                                 : random_name(&plain);
            if (!plain && long_taken) continue;
            if (!names_used.insert(fx_upper(name)).second) continue;
            long_taken = long_taken || !plain;
            Bytes bytes = random_bytes();
            // a long-named file is found again by its bytes, which must be new
            while (!plain && bytes.empty()) bytes = random_bytes();
            items.push_back({folder + name, bytes});
            expected.push_back(plain ? folder + fx_upper(name) : std::string());
        }
        // a plain name that a folder holds already cannot become a file
        bool clash = false;
        for (const std::string& e : expected)
            if (!e.empty() && model.count(e + "/")) clash = true;
        uint64_t adding = 0;
        for (const auto& it : items) adding += it.second.size() + floppy_cluster;
        const Bytes before = in_memory ? read_bytes(image) : Bytes();
        const bool existed = pf_exists(image.c_str());
        const int32_t r = pack(items);
        if (r != host_ok || clash) {
            ASSERT_TRUE(clash ? r == host_cannot_create
                              : (r == host_too_many_files || r == host_cannot_create) && may_be_full(adding))
                << "add failed with " << r;
            if (in_memory && existed) {
                ASSERT_EQ(read_bytes(image), before) << "a failed add changed the image";
            }
            if (!in_memory) {
                // in place, the plain names added before the failing one stay
                std::map<std::string, Seen> seen = listing();
                for (size_t i = 0; i < items.size(); ++i)
                    if (!expected[i].empty() && seen.count(expected[i]) && !model.count(expected[i])) {
                        model[expected[i]] = items[i].second;
                        touched.insert(expected[i]);
                    }
            }
            return;
        }
        for (size_t i = 0; i < items.size(); ++i)
            if (!expected[i].empty()) {
                model[expected[i]] = items[i].second;
                touched.insert(expected[i]);
            }
        for (size_t i = 0; i < items.size(); ++i) {
            if (!expected[i].empty()) continue;
            std::string p = learn_path(folder, items[i].second);
            ASSERT_FALSE(p.empty());
            EXPECT_EQ(p.compare(0, folder.size(), folder), 0) << p;
            model[p] = items[i].second;
            touched.insert(p);
        }
    }

    // Make a folder in a random folder (an existing name must be refused).
    void op_make_folder() {
        std::vector<std::string> fs = folders();
        const std::string parent = fs[pick(0, uint32_t(fs.size() - 1))];
        if (std::count(parent.begin(), parent.end(), '/') >= 6) return;  // keep paths well inside the limits
        bool plain = true;
        std::string name = random_name(&plain, true);
        const std::string expected = parent + fx_upper(name) + "/";
        const Bytes before = in_memory ? read_bytes(image) : Bytes();
        const bool exists = plain && (model.count(expected) || model.count(expected.substr(0, expected.size() - 1)));
        const int32_t r = pack({{parent + name + "/", {}}});
        if (exists) {
            ASSERT_EQ(r, host_cannot_create) << "an existing name made again";
            if (in_memory) {
                ASSERT_EQ(read_bytes(image), before);
            }
            return;
        }
        if (r != host_ok) {
            // 8.3 forms of long names are numbered within one call only, so a
            // long name may come out as a folder that exists already
            bool taken = false;
            for (const auto& [path, bytes] : model)
                if (!bytes && path.compare(0, parent.size() + 7, parent + "FOLDER~") == 0 &&
                    path.find('/', parent.size()) == path.size() - 1)
                    taken = true;
            ASSERT_TRUE(r == host_cannot_create && (may_be_full(floppy_cluster) || (!plain && taken)))
                << "folder " << name << " failed with " << r;
            if (in_memory) {
                ASSERT_EQ(read_bytes(image), before);
            }
            return;
        }
        std::string p = plain ? expected : learn_path(parent, std::nullopt);
        ASSERT_FALSE(p.empty());
        ASSERT_EQ(p.back(), '/') << p;
        model[p] = std::nullopt;
    }

    // Delete a random file.
    void op_delete_file() {
        std::vector<std::string> fs = files();
        if (fs.empty()) return;
        const std::string victim = fs[pick(0, uint32_t(fs.size() - 1))];
        ASSERT_EQ(remove(victim), host_ok) << victim;
        model.erase(victim);
    }

    // Delete a random folder with everything in it.
    void op_delete_tree() {
        std::vector<std::string> fs = folders();
        if (fs.size() < 2) return;
        const std::string victim = fs[pick(1, uint32_t(fs.size() - 1))];
        ASSERT_EQ(remove(victim + "*.*"), host_ok) << victim;
        for (auto it = model.begin(); it != model.end();)
            it = it->first.compare(0, victim.size(), victim) == 0 ? model.erase(it) : std::next(it);
    }

    // Run `count` random operations, checking after each.
    void run(int count) {
        for (step = 1; step <= count; ++step) {
            SCOPED_TRACE("operation " + std::to_string(step));
            const uint32_t what = pick(0, 99);
            // deletions grow more likely as the image fills
            const bool crowded = in_memory && used_bytes() > floppy_sure_room / 2;
            if (what < (crowded ? 30u : 50u)) op_add();
            else if (what < (crowded ? 40u : 62u)) op_make_folder();
            else if (what < (crowded ? 85u : 88u)) op_delete_file();
            else op_delete_tree();
            if (testing::Test::HasFatalFailure()) return;
            check();
            if (testing::Test::HasFatalFailure()) return;
        }
    }
};

}  // namespace

TEST(Workout, NewFloppyHoldsWhatTheModelSays) {
    TempDir dir;
    Workout w(dir);
    w.image = dir / "new.st";
    w.target = nullptr;
    w.in_memory = true;
    w.msa = false;
    w.first_sector = w.sectors = 0;
    w.run(1200);
}

TEST(Workout, NewMsaImageHoldsWhatTheModelSays) {
    TempDir dir;
    Workout w(dir);
    w.image = dir / "new.msa";
    w.target = nullptr;
    w.in_memory = true;
    w.msa = true;
    w.first_sector = w.sectors = 0;
    w.rng.seed(workout_seed + 1);
    w.run(600);
}

TEST(Workout, HardDiskPartitionHoldsWhatTheModelSays) {
    TempDir dir;
    Workout w(dir);
    w.image = dir / "disk.ahd";
    auto starts = fx::make_hard_disk(w.image, {{8192}, {8192}});
    w.target = "C";
    w.prefix = fx::host("C\\");
    w.in_memory = false;
    w.msa = false;
    w.first_sector = starts[0];
    w.sectors = 16384;
    w.rng.seed(workout_seed + 2);
    w.run(800);
    // the other partition was never touched
    EXPECT_EQ(fx::fsck_findings(w.image, starts[1], 16384), "");
}
