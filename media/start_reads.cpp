#include "media/start_reads.h"

#include <sys/stat.h>

#include <memory>
#include <utility>
#include <vector>

#include "media/iso_reader.h"

namespace FennrelV4 {

namespace {

struct KeptCue {
    std::string path;
    DiscFileStamp stamp;
    CueSheet sheet;
};

struct KeptIdentity {
    IdentityAsk ask;
    DiscIdentity identity;
};

struct KeptReader {
    std::string path;
    DiscFileStamp mount, payload;
    std::unique_ptr<PS1::ISOReader> reader;
};

struct Window {
    int depth = 0;
    std::vector<KeptCue> cues;
    std::vector<KeptIdentity> identities;
    std::vector<KeptReader> readers;
    StartReadsCounts counts;
};

thread_local Window t_window;

}  // namespace

bool regular_file_stamp(const std::string& path, DiscFileStamp& out) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out.dev = uint64_t(st.st_dev);
    out.ino = uint64_t(st.st_ino);
    out.size = uint64_t(st.st_size);
    out.mtime_s = int64_t(st.st_mtim.tv_sec);
    out.mtime_ns = int64_t(st.st_mtim.tv_nsec);
    out.ctime_s = int64_t(st.st_ctim.tv_sec);
    out.ctime_ns = int64_t(st.st_ctim.tv_nsec);
    return true;
}

void start_reads_begin() {
    if (t_window.depth++ == 0) t_window.counts = StartReadsCounts{};
}

void start_reads_end() {
    if (t_window.depth == 0) return;
    if (--t_window.depth == 0) {
        t_window.cues.clear();
        t_window.cues.shrink_to_fit();
        t_window.identities.clear();
        t_window.identities.shrink_to_fit();
        t_window.readers.clear();
        t_window.readers.shrink_to_fit();
    }
}

bool start_reads_open() { return t_window.depth > 0; }

const CueSheet* start_reads_find_cue(const std::string& path, const DiscFileStamp& stamp) {
    if (!start_reads_open()) return nullptr;
    for (const KeptCue& k : t_window.cues)
        if (k.path == path && k.stamp == stamp) {
            ++t_window.counts.cue_served;
            return &k.sheet;
        }
    return nullptr;
}

void start_reads_keep_cue(const std::string& path, const DiscFileStamp& stamp, const CueSheet& sheet) {
    ++t_window.counts.cue_parsed;
    if (!start_reads_open()) return;
    for (KeptCue& k : t_window.cues)
        if (k.path == path) {
            k.stamp = stamp;  // the file changed: the newer parse stands
            k.sheet = sheet;
            return;
        }
    t_window.cues.push_back(KeptCue{path, stamp, sheet});
}

const DiscIdentity* start_reads_find_identity(const IdentityAsk& ask) {
    if (!start_reads_open()) return nullptr;
    for (const KeptIdentity& k : t_window.identities)
        if (k.ask == ask) {
            ++t_window.counts.identity_served;
            return &k.identity;
        }
    return nullptr;
}

void start_reads_keep_identity(const IdentityAsk& ask, const DiscIdentity& identity) {
    ++t_window.counts.identity_made;
    if (!start_reads_open()) return;
    for (KeptIdentity& k : t_window.identities)
        if (k.ask.path == ask.path && k.ask.expected_serial == ask.expected_serial &&
            k.ask.expected_crc == ask.expected_crc && k.ask.check_crc == ask.check_crc &&
            k.ask.compute_crc == ask.compute_crc) {
            k.ask = ask;
            k.identity = identity;
            return;
        }
    t_window.identities.push_back(KeptIdentity{ask, identity});
}

PS1::ISOReader* start_reads_reader(const std::string& mount_path) {
    if (!start_reads_open()) return nullptr;
    DiscFileStamp mount, payload;
    if (!regular_file_stamp(mount_path, mount) ||
        !regular_file_stamp(resolve_disc_path(mount_path).payload_path, payload))
        return nullptr;
    for (KeptReader& k : t_window.readers)
        if (k.path == mount_path) {
            if (k.mount == mount && k.payload == payload) {
                ++t_window.counts.reader_served;
                return k.reader.get();
            }
            k.reader.reset();  // the image changed: opened again below
        }
    auto reader = std::make_unique<PS1::ISOReader>();
    if (!reader->Open(mount_path)) return nullptr;
    ++t_window.counts.reader_opened;
    for (KeptReader& k : t_window.readers)
        if (k.path == mount_path) {
            k.mount = mount;
            k.payload = payload;
            k.reader = std::move(reader);
            return k.reader.get();
        }
    t_window.readers.push_back(KeptReader{mount_path, mount, payload, std::move(reader)});
    return t_window.readers.back().reader.get();
}

StartReadsCounts start_reads_counts() { return t_window.counts; }

}  // namespace FennrelV4
