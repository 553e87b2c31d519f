// Host addresses: splitting [user@]host[:port], the #n quick-connect
// references, and the line editor of the "Enter address: " prompt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sessions {

constexpr int USER_NAME_MAX = 99;
constexpr int HOST_PART_MAX = 255;
constexpr int ADDRESS_LINE_MAX = 255;
constexpr int DEFAULT_PORT = 22;

constexpr const char* ADDRESS_PROMPT = "Enter address: ";

struct AddressParts {
    char userName[USER_NAME_MAX + 1] = {};
    char hostPart[HOST_PART_MAX + 1] = {};
    int port = DEFAULT_PORT;
    bool hasPort = false;  // the address named a port
};

// Splits an address: the first '@' ends the user part (an empty one means
// `accountName`), the first ':' after it ends the host and starts a decimal
// port read like atoi. A host in brackets ("[::1]:2222") is an IPv6 literal:
// the host is what the brackets hold, and a port may follow the ']'. A host
// with two or more ':' and no brackets ("::1", "fe80::1%eth0") is an IPv6
// literal without a port. Parts longer than their fields are cut.
void splitAddress(const char* text, const std::string& accountName, AddressParts& parts);

// The port an address asks for, as the connect call uses it: negative means 22.
inline int effectivePort(int port) { return port < 0 ? DEFAULT_PORT : port; }

// A host as an address names it: an IPv6 literal in brackets, followed by
// ":port" when the port is not 22 ("[::1]:2222", "127.0.0.1:2201").
std::string hostText(const std::string& host, int port);

// atoi without undefined behaviour: blanks, a sign, digits; 0 without digits;
// clamped to the range of int.
int parseDecimal(const char* text);

// "#n" becomes quick-connect entry n (1-based), the name of a host profile;
// a reference to no entry empties the text; anything else is left alone.
void expandHostRef(std::string& address);

// What Up, Down and Tab offer at the address prompt: the addresses
// connected to, newest first, then the host list's entries (a profile's
// name) not among them.
std::vector<std::string> recalledAddresses();

// The small editor of the address prompt. Each byte may produce output for
// the console (escape sequences that keep the screen in step with the line)
// and an action for the console to carry out. Up and Down walk
// recalledAddresses() (read when the walk starts); Tab with the cursor at
// the end completes the line's last word from the address words of the
// same list, as far as they agree.
class AddressEditor {
public:
    enum Action { NONE, RESET, EXIT_REQUEST, CONNECT };

    // Handles one typed byte; appends what the console must show to `out`.
    // CONNECT leaves the address to connect to in addressLine.
    Action key(uint8_t byte, std::string& out);
    void clear();
    std::string text() const { return std::string(addressLine, static_cast<size_t>(lineLength)); }

    char addressLine[ADDRESS_LINE_MAX + 1] = {};
    int lineLength = 0;
    int cursor = 0;
    int escapeState = 0;  // 0 normal, 1 after ESC, 2 after ESC [ or ESC O, 3 skip one
    int browseIndex = -1;
    std::vector<std::string> browseList;  // what the walk of Up and Down shows

private:
    void complete(std::string& out);
    void setLine(const char* text);
    void showRecalled(int oldCursor, std::string& out);
    Action normalKey(uint8_t byte, std::string& out);
    void sequenceKey(uint8_t byte, std::string& out);
};

// Columns of the shared screen, never 0 (the editor divides by it).
int screenColumns();

}  // namespace sessions
