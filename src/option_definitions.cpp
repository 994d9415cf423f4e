/*
 * Puts each option's default into the run's settings, and checks the values that stand there
 * later. Both passes reach a setting through the untyped pointer its definition returns and cast
 * it by the option's kind, so the kind must agree with the field's real type. The check relies on
 * the defaults having been set first.
 */
#include "option_definitions.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kavrel/wording.h"

void setOptionDefaults(RunSettings& settings, std::span<const OptionDefinition> definitions) {
    for (const OptionDefinition& option : definitions) {
        void* at = option.destination(settings);
        switch (option.kind) {
            case optionKindNumber:
                *static_cast<double*>(at) = option.byDefault.number;
                break;
            // With a set of words, the first is the default and byDefault.text is ignored.
            case optionKindString:
                *static_cast<const char**>(at) =
                    option.choices.empty() ? option.byDefault.text : option.choices.front();
                break;
            // Both are held in 32 bits; the cast drops any fraction of the default.
            case optionKindFlag:
            case optionKindInteger:
                *static_cast<std::int32_t*>(at) =
                    static_cast<std::int32_t>(option.byDefault.number);
                break;
            case optionKindEnd:
                break;
        }
    }
}

kavrel::Error checkOptionValues(RunSettings& settings,
                                std::span<const OptionDefinition> definitions) {
    for (const OptionDefinition& option : definitions) {
        const void* at = option.destination(settings);
        // The quote left open here is closed after the value: -soft at -3 gives "option '-soft':
        // '-3' is negative; a width is 0 or more".
        const std::string named = std::string("option '-") + option.name + "': '";
        if (option.kind == optionKindNumber && option.refusal != nullptr) {
            const double value = *static_cast<const double*>(at);
            if (const char* why = option.refusal(value)) {
                char shown[32];
                std::snprintf(shown, sizeof shown, "%g", value);
                return kavrel::makeError(kavrel::ErrorCode::usageMessage,
                                         named + shown + "' " + why);
            }
        }
        // strcmp needs a value that is not null, which the default word provides.
        if (option.kind == optionKindString && !option.choices.empty()) {
            const char* value = *static_cast<const char* const*>(at);
            bool known = false;
            for (const char* word : option.choices) known = known || std::strcmp(word, value) == 0;
            if (!known) {
                const std::vector<std::string> words(option.choices.begin(), option.choices.end());
                return kavrel::makeError(kavrel::ErrorCode::usageMessage,
                                         named + kavrel::shownValue(value) + "' is not " +
                                             kavrel::listInWords(words, "or"));
            }
        }
    }
    return {};
}
