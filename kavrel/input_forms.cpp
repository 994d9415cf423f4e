/*
 * Joins the names in the formats table into one phrase with "or", naming a format once however
 * many entries share it.
 */
#include "kavrel/input_forms.h"

#include <algorithm>
#include <vector>

#include "kavrel/wording.h"

namespace kavrel {

std::string inputFormNames() {
    std::vector<std::string> names;
    for (const FormatEntry& entry : formats) {
        if (std::find(names.begin(), names.end(), entry.name) == names.end()) {
            names.push_back(entry.name);
        }
    }
    return listInWords(names, "or");
}

}  // namespace kavrel
