#include "option_definitions.h"

void setOptionDefaults(RunSettings& settings) {
    settings.closeness = 0;
    settings.soft = 0;
    settings.remainderName = nullptr;
    settings.allImages = 0;
    settings.verbose = 0;
}
