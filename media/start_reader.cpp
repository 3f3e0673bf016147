/*
 * Keeps one opened reader per image path for the calling thread and hands it out again while the
 * start-up window is open and the stamps of the image and its payload file are unchanged.
 */
#include "media/start_reader.h"

#include <memory>
#include <utility>
#include <vector>

#include "media/cue_sheet.h"
#include "media/iso_reader.h"
#include "media/start_reads.h"

namespace FennrelV4 {

namespace {

struct KeptReader {
    std::string path;
    DiscFileStamp mount, payload;
    std::unique_ptr<PS1::ISOReader> reader;
};

thread_local std::vector<KeptReader> t_readers;

void forget_readers() {
    t_readers.clear();
    t_readers.shrink_to_fit();
}

}  // namespace

PS1::ISOReader* start_reads_reader(const std::string& mount_path) {
    if (!start_reads_open()) return nullptr;
    DiscFileStamp mount, payload;
    // The stamps are taken before the open, so an image that changes in between fails the
    // comparison at the next call and is opened again.
    if (!regular_file_stamp(mount_path, mount) ||
        !regular_file_stamp(resolve_disc_path(mount_path).payload_path, payload))
        return nullptr;
    for (KeptReader& k : t_readers)
        if (k.path == mount_path && k.reader && k.mount == mount && k.payload == payload) {
            ++start_reads_tally().reader_served;
            return k.reader.get();
        }
    auto reader = std::make_unique<PS1::ISOReader>();
    if (!reader->Open(mount_path)) return nullptr;
    ++start_reads_tally().reader_opened;
    start_reads_forget_at_close(forget_readers);
    for (KeptReader& k : t_readers)
        if (k.path == mount_path) {
            // The image changed: the newer reader stands.
            k.mount = mount;
            k.payload = payload;
            k.reader = std::move(reader);
            return k.reader.get();
        }
    // The vector may move its entries as it grows; the readers they point to stay where they are.
    t_readers.push_back(KeptReader{mount_path, mount, payload, std::move(reader)});
    return t_readers.back().reader.get();
}

}  // namespace FennrelV4
