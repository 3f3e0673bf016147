// The lobby's match record and the feature lists of its offer, as a peer
// sends them: any bytes read as a record give a malformed-offer message or
// an offer of at most twelve entries whose texts lie inside their fields;
// the feature lists split and apply without reading past their text.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_target.h"
#include "mods/catalog/mod_package_manager.h"
#include "mods/netplay_negotiation.h"

using namespace FennrelV4;

FENNREL_FUZZ_TARGET(netplay_lobby_record) {
    auto caps = std::make_unique<PsxLobbyMatchCaps>();
    std::memset(caps.get(), 0, sizeof *caps);
    std::memcpy(caps.get(), data, std::min(size, sizeof *caps));
    LobbyOffer offer;
    std::string error;
    if (!lobby_offer_read(caps.get(), offer, &error)) {
        if (error.empty()) std::abort();
    } else if (offer.valid) {
        if (offer.entry_count > kLobbyOfferEntries || offer.entries.size() > size_t(kLobbyOfferEntries) ||
            offer.plan_fingerprint.size() >= sizeof caps->plan_fingerprint)
            std::abort();
        for (const LobbyOffer::Entry& e : offer.entries) {
            if (e.package.size() >= 96 || e.version.size() >= 96 || e.features.size() >= 392) std::abort();
            ModPackageManager m;
            std::string id, options, message;
            for (const std::string& token : feat_csv_tokens(e.features)) {
                feat_token_split(token, id, options);
                if (id.size() > token.size() || !feat_csv_wants(e.features.c_str(), id)) std::abort();
                (void)feat_csv_apply_options(m, e.package, id, e.features.c_str(), &message);
            }
        }
    }
    // The whole input as one feature list too.
    const std::string list(reinterpret_cast<const char*>(data), size);
    const std::string text = list.substr(0, list.find('\0'));
    ModPackageManager m;
    std::string id, options, message;
    for (const std::string& token : feat_csv_tokens(text)) {
        feat_token_split(token, id, options);
        if (!feat_csv_wants(text.c_str(), id)) std::abort();
        if (!feat_csv_apply_options(m, "p", id, text.c_str(), &message) && message.empty()) std::abort();
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(netplay_lobby_record) {
    auto caps = std::make_unique<PsxLobbyMatchCaps>();
    std::memset(caps.get(), 0, sizeof *caps);
    caps->valid = 1;
    caps->display_width = 1920;
    caps->display_height = 1080;
    std::memset(caps->plan_fingerprint, 'a', 64);
    caps->entry_count = 2;
    std::strcpy(caps->entries[0].package, "psx.enhancement.fast-loading");
    std::strcpy(caps->entries[0].version, "1.0.0");
    std::strcpy(caps->entries[0].features, "fast-loading=multiplier~4+uncapped~false,hud");
    std::strcpy(caps->entries[1].package, "legacy");
    const auto* b = reinterpret_cast<const uint8_t*>(caps.get());
    fennrel_fuzz::Bytes record(b, b + sizeof *caps);
    fennrel_fuzz::Bytes thirteen = record;
    thirteen[176] = 13;
    return {{"record.bin", record},
            {"thirteen.bin", thirteen},
            {"list.txt", fennrel_fuzz::bytes_of("quality=level~2+sharp~true,hud,,x=~+a~b=c~d")}};
}
