#include "argument_hints.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "kavrel/color_parse.h"

namespace {

const RunSettings* runSettings = nullptr;

bool namesAFile(const char* text) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(text, ignored);
}

void addHint(kavrel::Error& error) {
    const RunSettings& settings = *runSettings;
    bool fromStandardInput = std::strcmp(settings.inputName, "-") == 0;
    if (error.code == kavrel::ErrorCode::cannotOpen && !fromStandardInput) {
        Pixel unused{};
        if (!kavrel::parseColor(settings.inputName, 255, unused)) {
            error.hint =
                " (with an odd number of arguments the last one names the input file; is a "
                "color missing?)";
        }
        return;
    }
    bool colorOrEmptyInput = error.code == kavrel::ErrorCode::unrecognizedColor ||
                             error.code == kavrel::ErrorCode::emptyInput;
    if (!colorOrEmptyInput || !fromStandardInput || settings.pairCount == 0) return;
    const char* last = settings.newColorNames[settings.pairCount - 1];
    if (namesAFile(last)) {
        error.hint =
            " (with an even number of arguments the image is read from standard "
            "input; '" +
            kavrel::shownValue(last) + "' was taken as a color)";
    }
}

}  // namespace

void explainErrorsByArguments(const RunSettings& settings) {
    runSettings = &settings;
    kavrel::setHintHook(addHint);
}
