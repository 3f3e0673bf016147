// A little of everything an opened disc image offers, for the disc targets.
#pragma once

#include <cstdint>
#include <vector>

#include "media/iso_reader.h"

namespace fennrel_fuzz {

inline void read_disc(PS1::ISOReader& r) {
    std::vector<uint8_t> buf(8192);
    const uint32_t count = r.GetSectorCount();
    // The spans of image files (a CHD has none) cover the disc in order,
    // without holes.
    for (uint64_t next = 0; next < count && r.SpanForLBA(0);) {
        const auto span = r.SpanForLBA(uint32_t(next));
        if (!span || span->first_lba != next || span->count == 0) std::abort();
        next += span->count;
    }
    for (uint32_t lba : {0u, 16u, count / 2, count ? count - 1 : 0u, count}) {
        r.ReadSector(lba, buf.data());
        r.ReadRawSector(lba, buf.data());
        uint8_t q[12];
        bool valid = false;
        r.ReadSubChannelQ(lba, q, &valid);
    }
    for (const PS1::CDTrack& t : r.Tracks()) {
        r.TrackStartLBA(t.number);
        r.TrackPregapLBA(t.number);
        r.TrackIsAudio(t.number);
    }
    for (const PS1::ISOFileEntry& e : r.ListFiles(""))
        if (e.directory) r.ListFiles(e.name);
    PS1::ISOFileEntry entry;
    r.FindFile("DATA/MOVIE.STR", entry);
    r.FindFile("data\\movie.str", entry);
    r.ReadFile("SYSTEM.CNF", buf.data(), buf.size());
    r.GetFileSize("SLUS_000.01");
}

}  // namespace fennrel_fuzz
