// The records of a resolved plan that the selection queries fill: features
// switched on by another package's requirement, diagnostics, and the
// effective selections a plan was made from.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "mods/package/mod_package.h"

namespace FennrelV4 {

struct ModResolution {
    struct ImplicitFeature {
        std::string package;
        std::string feature;
        std::string required_by_package;
        std::string required_by_feature;
    };
    struct Diagnostic {
        std::string message;
        std::string subject;
        std::string package;
        std::string feature;
        std::string other_package;
        std::string other_feature;
    };
    std::map<std::string, ModSelection> selections;  // the effective selections the plan was made from
    std::vector<ImplicitFeature> implicit_features;
    std::vector<Diagnostic> diagnostics;
    std::vector<std::string> errors;
};

}  // namespace FennrelV4
