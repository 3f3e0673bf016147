#include "media/subq.h"

#include <cstring>

#include "media/iso_reader.h"

namespace PS1 {

namespace {

uint8_t bcd(uint32_t x) { return uint8_t(x + (x / 10) * 6); }

}  // namespace

uint16_t subq_crc(const uint8_t* q) {
    uint16_t crc = 0;
    for (int i = 0; i < 10; ++i) {
        crc ^= uint16_t(q[i] << 8);
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return uint16_t(~crc);
}

void subq_msf(uint32_t sectors, uint8_t* out3) {
    // Two BCD digits hold the minutes: a time of 100 minutes or more (only
    // reached far past a disc's end) wraps instead of giving bytes that
    // are not BCD.
    out3[0] = bcd((sectors / 4500) % 100);
    out3[1] = bcd((sectors / 75) % 60);
    out3[2] = bcd(sectors % 75);
}

bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* q, bool* valid) {
    if (!q || !valid || !is_open) return false;
    const uint32_t leadout = GetSectorCount();
    if (leadout > 0 && lba >= leadout) {
        // The lead-out area carries track AAh, index 01, its relative time
        // counted from the lead-out's start; control follows the last track.
        const bool audio = !track_list.empty() && track_list.back().audio;
        psx_source_subq(lba, leadout, 1, audio, q);
        q[1] = 0xAA;
        const uint16_t crc = subq_crc(q);
        q[10] = uint8_t(crc >> 8);
        q[11] = uint8_t(crc);
        *valid = true;
        return true;
    }
    int32_t number = 1;
    if (!track_list.empty() && lba >= track_list.front().pregap_lba) {
        size_t i = 0;
        while (i + 1 < track_list.size() && track_list[i + 1].pregap_lba <= lba) ++i;
        number = track_list[i].number;
    }
    const CDTrack* t = FindTrack(number);
    psx_source_subq(lba, t ? t->start_lba : 0, uint32_t(number), t && t->audio, q);
    *valid = true;
    return true;
}

bool ISOReader::ReadSourceSubChannelQ(uint32_t lba, uint8_t* q, bool* valid) {
    return ReadSubChannelQ(lba, q, valid);
}

}  // namespace PS1

extern "C" void psx_source_subq(uint32_t lba, uint32_t start, uint32_t track, int audio, uint8_t* q) {
    std::memset(q, 0, 12);
    q[0] = audio ? 0x01 : 0x41;
    q[1] = PS1::bcd(track);
    q[2] = lba >= start ? 1 : 0;
    PS1::subq_msf(lba >= start ? lba - start : start - lba, q + 3);
    q[6] = 0;
    PS1::subq_msf(lba + 150, q + 7);
    const uint16_t crc = PS1::subq_crc(q);
    q[10] = uint8_t(crc >> 8);
    q[11] = uint8_t(crc);
}
