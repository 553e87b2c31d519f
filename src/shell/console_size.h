// Resizing all eleven consoles at once: the `size` and `screenbuffer`
// commands, and the program's answer to the terminal window changing size.
#pragma once

namespace shell {

// Gives every console 1..11 `rows` x `columns` cells with `limit` scrollback
// lines, as the `size` command does after sizing the screen buffers: the
// start-up size settings take the new size, and each terminal is rebuilt
// (the old geometry put back before each rebuild), repainted whole and told
// through sizeChanged (a session console reports it to its server). The
// platform's buffers are not touched: the caller has sized them.
void resizeAllConsoles(int rows, int columns, int limit);

// Gives every terminal 1..11 a new scrollback limit, keeping rows and columns
// (the `screenbuffer` command).
void setAllScrollback(int limit);

}  // namespace shell
