#include "terminal/word_class.h"

#include "terminal/terminal_state.h"

namespace terminal {

void resetWordClasses() { wordClasses = WordClassTable{}; }

}  // namespace terminal
