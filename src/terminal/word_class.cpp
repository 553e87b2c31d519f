/*
 * Resets the process-wide selection classes by assigning a newly built default table.
 */
#include "terminal/word_class.h"

#include "terminal/terminal.h"

namespace terminal {

void resetWordClasses() { wordClasses = WordClassTable{}; }

}  // namespace terminal
