// The disc roster of multi-disc games: serial keys, roster positions, the
// serial expected of each disc and the sentence that explains a wrong disc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace FennrelV4 {

// Letters and digits upper-cased; four letters (a fifth letter dropped) and
// five digits become "ABCD-12345" (ABCD_123.45 and abcd12345 alike);
// anything else comes back upper-cased as given, punctuation included.
std::string disc_roster_serial_key(const std::string& serial);

// The key of a disc path: absolute, normalised, without its extension, so a
// cue sheet and its track file share one key.
std::string disc_roster_key(const std::string& path);
// The roster position of a path (0-based): the first equal key, else the
// only entry with the same upper-cased stem; -1 for none or several.
int disc_roster_index(const std::vector<std::string>& roster, const std::string& path);
// The first entry with the same upper-cased stem, or -1.
int roster_index_for_disc(const std::vector<std::string>& roster, const std::string& path);
// The same, and for a copy whose files were renamed (no stem matches) the
// one roster disc whose serial is the image's boot serial: the serial list's
// entry, else (no list) the serial `serial_of` reads from the roster image.
// -1 for none or several.
int roster_index_for_disc_identity(const std::vector<std::string>& roster, const std::vector<std::string>& serials,
                                   const std::string& path, const std::string& boot_serial,
                                   std::string (*serial_of)(const std::string& roster_path));
// Roster entry n (1-based) of a roster of two or more, unless `current`
// already is that disc; else `current`.
std::string resolve_selected_disc(const std::vector<std::string>& roster, int n, const std::string& current);
// The serial expected of the disc at `path`.
std::string disc_roster_expected_serial(const std::vector<std::string>& roster,
                                        const std::vector<std::string>& serials,
                                        const std::vector<int32_t>& program_discs, const std::string& path,
                                        const std::string& build_serial);
// The non-empty serials joined by ", ", each in its key form when that is a
// ten-character "ABCD-12345".
std::string disc_roster_serial_list(const std::vector<std::string>& serials);
// 0 no judgement (no complete serial list), 1 the serial is one of the
// list's, 2 it is not (or is empty).
int disc_roster_judge_serial(const std::vector<std::string>& serials, size_t roster_size, const std::string& serial);
// "This disc is X. This build needs Y." and its shorter forms.
std::string disc_roster_wrong_disc_sentence(const std::string& found, const std::string& needed);

}  // namespace FennrelV4

// "(USA)", "(Europe)", "(Japan)" from a serial's prefix, else empty.
std::string region_label_from_serial(const std::string& serial);
