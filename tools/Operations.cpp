// The list of operations the tool offers: each family adds its table here.
#include "tools/Cli.h"

namespace pxcli {

const std::vector<Operation>& Operations() {
    static const std::vector<Operation> all = [] {
        std::vector<Operation> list;
        for (auto family :
             {BasicOperations, ToneOperations, HueOperations, ReplaceOperations, ThresholdOperations, MixerOperations,
              EqualizeOperations, AdaptiveOperations, PlanesOperations, EffectsOperations, ArithmeticOperations,
              BinarizeOperations, CorrectionOperations, SegmentOperations}) {
            for (Operation& operation : family()) list.push_back(std::move(operation));
        }
        return list;
    }();
    return all;
}

}  // namespace pxcli
