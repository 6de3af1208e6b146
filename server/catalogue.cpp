/*
 * Turns files and folders into a list of open charts that requests can use while the folders
 * change. Scan gathers the candidate files, keeps entries whose path and identity are unchanged,
 * opens the others through OpenOne and publishes a new list in one step under listMutex_. Readers
 * get shared pointers, so an entry outlives the list it came from. Entries that drop out wait as
 * retired until CloseRetired finds no other holder and closes their pool charts. rescanMutex_
 * keeps scans from overlapping and is taken before listMutex_.
 */
#include "server/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>

#include "host/chart_geometry.h"
#include "host/chart_json.h"
#include "host/palette_choice.h"

namespace tilechart::server {

namespace fs = std::filesystem;

// Owns the pool charts that the entries point to, so a chart may leave open only when nobody can
// still use its entry.
struct Catalogue::ModuleState {
  // Each open chart in the pool, by the catalogue entry that uses it.
  std::map<const CatalogueChart *, std::unique_ptr<host::PoolChart>> open;
  // Entries no longer listed, kept until no request holds them.
  std::vector<std::shared_ptr<const CatalogueChart>> retired;
  // Files already noted as skipped, with the identity they had then.
  std::map<std::string, FileIdentity> skipped;
};

struct Catalogue::Found {
  std::string path;       // as the paths give it
  std::string canonical;  // for telling one file from another
  FileIdentity identity;
};

// Const because requests hold entries through pointers to const; the mutex lets one thread record
// damage while another copies it in Damage.
void CatalogueChart::RecordDamage(const DamagedTile &tile) const {
  std::lock_guard<std::mutex> lock(damageMutex_);
  damage_.emplace(tile.number, tile);
}

std::vector<DamagedTile> CatalogueChart::Damage() const {
  std::lock_guard<std::mutex> lock(damageMutex_);
  std::vector<DamagedTile> out;
  out.reserve(damage_.size());
  for (const auto &[number, tile] : damage_) out.push_back(tile);
  return out;
}

// Scan compares these values to see whether a file changed. Inode and device tell a file renamed
// into place from the one it replaced, even when size and time agree. Links are followed, so the
// target's values count.
FileIdentity IdentityOf(const std::string &path) {
  struct stat status {};
  FileIdentity identity;
  if (::stat(path.c_str(), &status) != 0) return identity;
  identity.size = static_cast<int64_t>(status.st_size);
  identity.modifiedSeconds = static_cast<int64_t>(status.st_mtim.tv_sec);
  identity.modifiedNanoseconds = static_cast<int64_t>(status.st_mtim.tv_nsec);
  identity.inode = static_cast<uint64_t>(status.st_ino);
  identity.device = static_cast<uint64_t>(status.st_dev);
  return identity;
}

namespace {

// Latin letters with marks, U+00C0 to U+017F, in plain ASCII ("" where the
// character is no letter: the multiplication and division signs).
const char *PlainLatin(uint32_t c) {
  static const char *const kLatin1[64] = {
      "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
      "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "ss",
      "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
      "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y"};
  // U+0100 to U+017F run in runs of one base letter.
  static const std::pair<int, const char *> kExtendedA[] = {
      {6, "a"}, {8, "c"},  {4, "d"},  {10, "e"}, {8, "g"}, {4, "h"},  {10, "i"}, {2, "ij"},
      {2, "j"}, {3, "k"},  {10, "l"}, {9, "n"},  {6, "o"}, {2, "oe"}, {6, "r"},  {8, "s"},
      {6, "t"}, {12, "u"}, {2, "w"},  {3, "y"},  {6, "z"}, {1, "s"}};
  if (c >= 0xC0 && c <= 0xFF) return kLatin1[c - 0xC0];
  if (c >= 0x100 && c <= 0x17F) {
    uint32_t at = 0x100;
    for (const auto &[count, letters] : kExtendedA) {
      // Here at becomes the first code point after the run. U+0107 is not below 0x106, where the
      // first run ends, but is below 0x10E, so it gives c. The counts add up to 128, the whole
      // range.
      at += static_cast<uint32_t>(count);
      if (c < at) return letters;
    }
  }
  return nullptr;
}

// The next code point of UTF-8 text, or 0xFFFFFFFF for a byte that starts
// none; `i` moves past what was read.
uint32_t NextCodePoint(const std::string &text, std::size_t &i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // The top bits of the lead byte give the number of bytes that follow: 0xC4 >> 5 is 6, so one
  // more.
  int extra = lead < 0x80         ? 0
              : (lead >> 5) == 6  ? 1
              : (lead >> 4) == 14 ? 2
              : (lead >> 3) == 30 ? 3
                                  : -1;
  // A sequence cut off by the end of the text counts as a bad byte, so the reads below stay inside
  // the text.
  if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size()) {
    ++i;
    return 0xFFFFFFFF;
  }
  // The mask drops the length bits of the lead. For the bytes C4 87 it leaves 4, and the next
  // byte's low six bits make that 0x107.
  uint32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const unsigned char next = byte(i + static_cast<std::size_t>(k));
    if ((next & 0xC0) != 0x80) {
      // Moves one byte only, so the byte that broke the sequence is read again as a possible
      // start.
      ++i;
      return 0xFFFFFFFF;
    }
    c = c << 6 | (next & 0x3F);
  }
  i += static_cast<std::size_t>(extra) + 1;
  return c;
}

}  // namespace

// Fjord (2) Nord.xyz becomes fjord-2-nord. The limit of 40 counts characters, not bytes, so a
// letter of several bytes is not split. The result need not be unique; Scan adds a number where it
// is taken.
std::string IdFromFileName(const std::string &path) {
  const std::string stem = fs::path(path).stem().string();
  std::string id;
  std::size_t characters = 0;
  const auto separate = [&] {
    // Keeps a dash from coming first or twice in a row; the one that may be left at the end is
    // removed after the loop.
    if (!id.empty() && id.back() != '-') {
      id += '-';
      ++characters;
    }
  };
  for (std::size_t i = 0; i < stem.size() && characters < 40;) {
    const std::size_t start = i;
    const uint32_t c = NextCodePoint(stem, i);
    if (c < 128) {
      if (std::isalnum(static_cast<int>(c))) {
        id += static_cast<char>(std::tolower(static_cast<int>(c)));
        ++characters;
      } else {
        separate();
      }
    } else if (const char *plain = PlainLatin(c)) {
      if (*plain == '\0') separate();
      // One character can give two letters, so the limit is tested here as well.
      for (; *plain != '\0' && characters < 40; ++plain, ++characters) id += *plain;
    } else if (c != 0xFFFFFFFF && c >= 0xA0 && !(c >= 0x2000 && c <= 0x2BFF) &&
               !(c >= 0x3000 && c <= 0x303F)) {
      // A letter of another script stays as it is: readable, and a URL
      // carries it percent-encoded.
      id += stem.substr(start, i - start);
      ++characters;
    } else {
      separate();
    }
  }
  while (!id.empty() && id.back() == '-') id.pop_back();
  return id.empty() ? "chart" : id;
}

namespace {

// The files to try, in the order given, each folder's files in name order.
// A path that cannot be read gives a line in `problems` (or throws, when
// `strict`).
std::vector<std::string> CandidateFiles(const std::vector<std::string> &paths, bool strict,
                                        std::vector<std::string> &problems) {
  std::vector<std::string> files;
  for (const std::string &path : paths) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
      const std::string problem = path + ": " + std::strerror(errno);
      if (strict) throw std::runtime_error(problem);
      problems.push_back(problem);
      continue;
    }
    // A file named directly is taken as it is; the tests on temporary names below apply to folder
    // contents only.
    if (!S_ISDIR(status.st_mode)) {
      files.push_back(path);
      continue;
    }
    std::error_code error;
    // Gathered apart and added to files only after the whole walk succeeded, so a folder that
    // fails midway adds none of its files.
    std::vector<std::string> inFolder;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      std::error_code typeError;
      // Files being written beside their target (make's and the driver's
      // temporary files) are not charts yet.
      if (it->is_regular_file(typeError) && it->path().extension() != ".partial" &&
          it->path().filename().string().find(".tmp") == std::string::npos) {
        inFolder.push_back(it->path().string());
      }
    }
    if (error) {
      const std::string problem = path + ": " + error.message();
      if (strict) throw std::runtime_error(problem);
      problems.push_back(problem);
      continue;
    }
    // A directory is read in no set order. Sorting settles which of two files with equal ids gets
    // the plain one and which gets the number.
    std::sort(inFolder.begin(), inFolder.end());
    files.insert(files.end(), inFolder.begin(), inFolder.end());
  }
  return files;
}

std::string Fingerprint(const std::string &path, const FileIdentity &identity) {
  uint64_t h = 1469598103934665603ull;
  // Takes the value byte by byte, lowest first. The multiplication after each byte makes the order
  // of the values count.
  const auto mix = [&h](uint64_t value) {
    for (int i = 0; i < 8; ++i) {
      h ^= (value >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  for (char c : path) mix(static_cast<unsigned char>(c));
  mix(static_cast<uint64_t>(identity.size));
  mix(static_cast<uint64_t>(identity.modifiedSeconds));
  mix(static_cast<uint64_t>(identity.modifiedNanoseconds));
  mix(identity.inode);
  mix(identity.device);
  // Sixteen hex digits and the closing zero need 17 bytes.
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::array<host::ColourTable, 3> Palettes(const ChartInfo &info) {
  return {host::ColoursOf(info, host::PaletteChoice::kTile),
          host::ColoursOf(info, host::PaletteChoice::kAlt),
          host::ColoursOf(info, host::PaletteChoice::kGray)};
}

// Whether the process has no descriptor left, which the module reports as
// a plain failure to open the file.
bool OutOfDescriptors() {
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe >= 0) {
    ::close(probe);
    return false;
  }
  // EMFILE is the process's own limit and ENFILE the whole system's; another error says nothing
  // about descriptors.
  return errno == EMFILE || errno == ENFILE;
}

}  // namespace

Catalogue::Catalogue(const std::string &modulePath, unsigned instances,
                     const std::vector<std::string> &paths, std::vector<std::string> &notes)
    : paths_(paths),
      state_(std::make_unique<ModuleState>()),
      list_(std::make_shared<const ChartList>()) {
  std::vector<std::string> unused;
  // Run only for its exception: an unreadable path stops the start before the module is loaded.
  // The files are dropped, as Scan gathers them again.
  CandidateFiles(paths, true, unused);
  pool_ = std::make_unique<host::ModulePool>(modulePath, instances);
  if (!pool_->note().empty()) notes.push_back(pool_->note());
  try {
    Scan(notes, true);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the charts are closed here, in the
    // destructor's order, while the pool still stands.
    list_ = std::make_shared<const ChartList>();
    state_->retired.clear();
    state_->open.clear();
    throw;
  }
}

// Gives null, with the reason in notes, for a file that cannot be shown. The caller must hold
// rescanMutex_, as this changes the module state and nextIndex_.
std::shared_ptr<CatalogueChart> Catalogue::OpenOne(const Found &file, const std::string &id,
                                                   std::vector<std::string> &notes, bool strict) {
  std::unique_ptr<host::PoolChart> chart;
  const auto skip = [&](const std::string &why) {
    // Noted once for each identity, so rescans do not repeat the line for a file that stays as it
    // is; a changed file is noted anew.
    auto noted = state_->skipped.find(file.canonical);
    if (noted != state_->skipped.end() && noted->second == file.identity) return;
    state_->skipped[file.canonical] = file.identity;
    notes.push_back("skipped " + file.path + ": " + why);
  };
  try {
    chart = std::make_unique<host::PoolChart>(*pool_, file.path);
  } catch (const host::HostError &e) {
    if (OutOfDescriptors()) {
      const std::string problem =
          "too many open files: " + std::to_string(state_->open.size()) + " charts are open and " +
          file.path + " cannot be (raise the limit with ulimit -n, or serve fewer charts at once)";
      // Strict only in the constructor's scan: the start fails rather than leave charts out, while
      // a later rescan notes it and goes on.
      if (strict) throw std::runtime_error(problem);
      // Not remembered as skipped: tried again when descriptors are free.
      notes.push_back(problem);
      return nullptr;
    }
    skip(host::BeginsAsChart(file.path) ? e.what() : "not a chart");
    return nullptr;
  }
  if (const std::string problem = host::GeometryProblem(chart->info()); !problem.empty()) {
    skip(problem);
    return nullptr;
  }
  // Forgets the earlier failure, so a later one is noted again.
  state_->skipped.erase(file.canonical);
  auto entry = std::make_shared<CatalogueChart>();
  // Taken only once the file has opened, so skipped files use no index. A changed file keeps its
  // id but gets a new index.
  entry->index = nextIndex_++;
  entry->id = id;
  entry->path = file.path;
  entry->fileName = fs::path(file.path).filename().string();
  entry->identity = file.identity;
  entry->fingerprint = Fingerprint(file.canonical, file.identity);
  entry->info = chart->info();
  entry->zoom = ZoomLevels(entry->info.imageWidth, entry->info.imageHeight);
  entry->palettes = Palettes(entry->info);
  {
    // The lease ends with this block; Scan goes on to CloseRetired, which must run without one.
    const host::ModulePool::Lease lease = pool_->Acquire();
    entry->description = host::DescribeChartJson(lease.chart(*chart));
  }
  // Charts are named by ids only: the page learns no folder of this
  // machine, just the file's own name.
  entry->description["path"] = entry->fileName;
  // A chart whose georeference fails is still listed, with the reason kept in the entry.
  try {
    entry->georeference.emplace(entry->info);
    entry->placement = PlaceChart(*entry->georeference);
  } catch (const host::GeoreferenceError &e) {
    entry->georeferenceProblem = e.what();
    notes.push_back(file.path + ": no georeference: " + e.what());
  }
  // Moving the unique_ptr below leaves the PoolChart where it is, so this pointer holds until open
  // drops the entry.
  entry->chart = chart.get();
  state_->open.emplace(entry.get(), std::move(chart));
  return entry;
}

bool Catalogue::Rescan(std::vector<std::string> &notes) { return Scan(notes, false); }

// Returns whether a new list was published. With nothing changed, the old list and its generation
// stay.
bool Catalogue::Scan(std::vector<std::string> &notes, bool strict) {
  std::lock_guard<std::mutex> rescan(rescanMutex_);
  std::vector<std::string> problems;
  const std::vector<std::string> paths = CandidateFiles(paths_, false, problems);
  std::vector<Found> found;
  std::set<std::string> seen;
  for (const std::string &path : paths) {
    std::error_code error;
    const std::string canonical = fs::weakly_canonical(path, error).string();
    Found f{path, error ? path : canonical, IdentityOf(path)};
    // A file reached twice, by name and through its folder or a link, is listed once, under the
    // path that came first.
    if (f.identity.size < 0 || !seen.insert(f.canonical).second) continue;
    found.push_back(std::move(f));
  }
  // Only the pointer needs the lock; the list behind it is const and is read freely afterwards.
  std::shared_ptr<const ChartList> before = [&] {
    std::lock_guard<std::mutex> lock(listMutex_);
    return list_;
  }();
  // Entries are taken out as their files turn up, so what is left after the loop belongs to files
  // that have gone.
  std::map<std::string, std::shared_ptr<const CatalogueChart>> byPath;
  for (const auto &chart : *before) byPath.emplace(chart->path, chart);

  bool changed = false;
  // The same changes for the API, by file name only: the folders are the
  // server's business.
  std::vector<std::string> changeList;
  const auto name = [](const std::string &path) { return fs::path(path).filename().string(); };
  auto next = std::make_shared<ChartList>();
  {
    std::set<std::string> ids;
    // The ids of all old entries count as taken, even those about to go, so a new file does not
    // get the id of a chart removed in the same scan.
    for (const auto &chart : *before) ids.insert(chart->id);
    for (const Found &file : found) {
      const auto old = byPath.find(file.path);
      if (old != byPath.end() && old->second->identity == file.identity) {
        next->push_back(old->second);
        byPath.erase(old);
        continue;
      }
      std::string id;
      if (old != byPath.end()) {
        // A changed file keeps its id, so the same request finds the new entry.
        id = old->second->id;
      } else {
        const std::string base = IdFromFileName(file.path);
        id = base;
        // With harbour and harbour-2 taken, the next file of that name becomes harbour-3.
        for (int n = 2; ids.count(id) != 0; ++n) id = base + "-" + std::to_string(n);
      }
      std::shared_ptr<CatalogueChart> opened = OpenOne(file, id, notes, strict);
      if (old != byPath.end()) {
        notes.push_back(opened ? "changed: " + file.path + " (shown again as " + id + ")"
                               : "changed: " + file.path + " (no longer shown)");
        changeList.push_back("changed: " + name(file.path));
        // The old entry goes whether or not the new file opened, since its contents no longer
        // match the file.
        state_->retired.push_back(old->second);
        byPath.erase(old);
        changed = true;
      } else if (opened && !before->empty()) {
        notes.push_back("added: " + file.path + " (as " + id + ")");
        changeList.push_back("added: " + name(file.path));
      }
      if (opened) {
        ids.insert(id);
        next->push_back(std::move(opened));
        changed = true;
      }
    }
    for (const auto &[path, chart] : byPath) {
      notes.push_back("removed: " + path + " (was " + chart->id + ")");
      changeList.push_back("removed: " + name(path));
      state_->retired.push_back(chart);
      changed = true;
    }
  }
  for (const std::string &problem : problems) notes.push_back(problem);
  if (changed) {
    // List, generation and changes move under one lock, so no reader sees a new generation with
    // the old list.
    std::lock_guard<std::mutex> lock(listMutex_);
    list_ = std::move(next);
    ++generation_;
    changes_.insert(changes_.end(), changeList.begin(), changeList.end());
    if (changes_.size() > kChangesKept) {
      // Drops the oldest lines: with three over the limit, the first three go.
      changes_.erase(changes_.begin(), changes_.begin() + static_cast<std::ptrdiff_t>(
                                                              changes_.size() - kChangesKept));
    }
  }
  // What this scan held of the old list goes first, so a chart it retired
  // that no request holds is closed now, not on the next scan.
  byPath.clear();
  before.reset();
  next.reset();
  CloseRetired();
  return changed;
}

// Closes, in every instance, the charts no longer listed that no request
// holds any more (on a thread holding no lease, as PoolChart asks). The
// others wait for a later rescan.
void Catalogue::CloseRetired() {
  auto &retired = state_->retired;
  for (auto it = retired.begin(); it != retired.end();) {
    // A count of 1 is the retired list's own pointer. The entry is off the published list, so
    // nobody can gain another and closing it is final.
    if (it->use_count() > 1) {
      ++it;
      continue;
    }
    // The open map is keyed by the entry's address, so this comes before the entry itself is let
    // go.
    state_->open.erase(it->get());
    it = retired.erase(it);
  }
}

// Closes the charts without looking at who still holds an entry, so requests must have ended by
// now.
Catalogue::~Catalogue() {
  {
    std::lock_guard<std::mutex> lock(listMutex_);
    list_ = std::make_shared<const ChartList>();
  }
  state_->retired.clear();
  state_->open.clear();
}

// Copies the pointers, so the caller can go through them without the lock; while it holds them, a
// rescan leaves those charts open.
ChartList Catalogue::charts() const {
  std::lock_guard<std::mutex> lock(listMutex_);
  return *list_;
}

std::shared_ptr<const CatalogueChart> Catalogue::Find(std::string_view id) const {
  std::lock_guard<std::mutex> lock(listMutex_);
  for (const auto &chart : *list_) {
    // The returned pointer raises the use count, which keeps CloseRetired from closing the chart
    // until the request drops it.
    if (chart->id == id) return chart;
  }
  return nullptr;
}

std::vector<std::string> Catalogue::RecentChanges() const {
  std::lock_guard<std::mutex> lock(listMutex_);
  return changes_;
}

// A scan may publish between this call and charts(). Read the generation first, and the list that
// follows is at least as new.
uint32_t Catalogue::generation() const {
  std::lock_guard<std::mutex> lock(listMutex_);
  return generation_;
}

}  // namespace tilechart::server
