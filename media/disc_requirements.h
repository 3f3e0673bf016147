// What identifies a disc's content: the TOC fingerprint (the SHA-256 of its
// track layout) and the content digest (the SHA-256 of its image), and the
// check of an image against a build's lists of accepted ones.
#pragma once

#include <string>
#include <vector>

namespace PS1 {
class ISOReader;
}

namespace FennrelV4 {

// 64 lower-case hexadecimal digits: the SHA-256 of "fennrel-toc-v1", the
// track count, the lead-out and one line per track (audio, start, pregap).
std::string disc_toc_fingerprint(const PS1::ISOReader& reader);

// The SHA-256 of the disc's content: the decoded raw sectors of a CHD, the
// files a cue sheet names (in track order, each once), the chosen file
// itself otherwise. An empty path gives true and no digest.
bool disc_content_sha256(const std::string& path, std::string& digest, std::string* error = nullptr);

// Both lists empty: true. Otherwise the image's fingerprint must be in
// `fingerprints` (when not empty) and its content digest in `digests` (when
// not empty); `reason` explains a refusal in one sentence.
bool required_disc_content_matches(const std::string& path, const std::vector<std::string>& digests,
                                   std::string* reason, const std::vector<std::string>& fingerprints);

// The process-wide lists from the game configuration, and the check with them.
std::vector<std::string>& required_disc_sha256();
std::vector<std::string>& required_disc_fps();
bool required_original_disc_matches(const std::string& path, std::string* reason = nullptr);

}  // namespace FennrelV4
