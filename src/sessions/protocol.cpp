// The set-up steps of the protocol machine, from the server's public key to
// the started shell: host key check, session key, user name, password,
// compression and the pty request. The message table says which of these
// handlers a packet runs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "console/settings.h"
#include "console/shown_text.h"
#include "crypto/fingerprint.h"
#include "crypto/md5.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "crypto/wipe.h"
#include "sessions/compression.h"
#include "sessions/connection.h"
#include "sessions/host_key_cache.h"
#include "sessions/host_key_check.h"
#include "sessions/known_hosts.h"
#include "sessions/messages.h"
#include "sessions/rsa_auth.h"
#include "sessions/session_keys.h"

namespace sessions {

namespace {

// PKCS #1 needs 11 bytes around the block it pads; the session key (32
// bytes) must fit into the smaller key, and the smaller key's whole result
// into the larger one.
constexpr int RSA_PADDING_MIN = 11;
// With the 11 padding bytes this puts the least size of the smaller RSA key at 43 bytes, or 344
// bits.
constexpr int SESSION_KEY_SIZE = 32;
// The largest modulus accepted (4096 bits). Our 16-bit schoolbook modPow
// costs about exponent bits x modulus words squared on the main thread: a
// hostile server's 65535-bit numbers would stall every console for hours,
// while 4096 bits with an exponent no longer than the modulus stays near a
// second at worst. Real SSH-1 keys are 768 to 2048 bits.
constexpr size_t RSA_MODULUS_MAX_BYTES = 512;

// The cipher asked for when the server offers it, else the first it offers
// in the cipher table's order (3DES, Blowfish, DES); CIPHER_NONE when it
// offers none of them.
int chooseCipher(int asked, uint32_t mask) {
    const auto offered = [mask](int kind) { return (mask & (1u << kind)) != 0; };
    if (offered(asked)) return asked;
    for (const crypto::CipherInfo& c : crypto::sessionCiphers())
        if (offered(c.kind)) return c.kind;
    return CIPHER_NONE;
}

}  // namespace

bool waitsForServer(ProtoState s) {
    switch (s) {
    case ProtoState::START:
    case ProtoState::PUBLIC_KEY:
    case ProtoState::SESSION_KEY_REPLY:
    case ProtoState::USER_REPLY:
    case ProtoState::RSA_CHALLENGE:
    case ProtoState::RSA_RESPONSE_REPLY:
    case ProtoState::PASSWORD_REPLY:
    case ProtoState::COMPRESSION_REPLY:
    case ProtoState::PTY_REPLY:
    case ProtoState::REMOTE_FORWARD_REPLY: return true;
    default: return false;
    }
}

void Connection::publicKey() {
    // The message is read once: both keys straight into their numbers, the
    // modulus bytes kept as spans for the session id.
    auto keys = std::make_unique<SshKeys>();
    WireReader r(packets_.rxData, packets_.rxDataLength);
    ByteSpan cookieBytes;
    crypto::RsaKeySpans server, host;
    uint32_t flags = 0, ciphers = 0, auths = 0;
    if (!r.bytes(sizeof cookie_, cookieBytes) || !crypto::readRsaKey(r, keys->serverKey, &server) ||
        !crypto::readRsaKey(r, keys->hostKey, &host) || !r.u32(flags) || !r.u32(ciphers) || !r.u32(auths)) {
        protocolError("malformed public key message");
        return;
    }
    for (const crypto::RsaKeySpans* key : {&server, &host}) {
        if (key->modulus.size > RSA_MODULUS_MAX_BYTES || key->exponent.size > key->modulus.size) {
            protocolError("server key or host key is too large");
            return;
        }
    }
    std::memcpy(cookie_, cookieBytes.data, sizeof cookie_);
    cipherMask_ = ciphers;
    if (chooseCipher(askedCipher(), cipherMask_) == CIPHER_NONE) {
        // Said before the host key question: no answer could help.
        say("The server offers no cipher Dovrel supports\r\n");
        log("the server offers no cipher Dovrel supports - session closed");
        if (sendDisconnect()) end();  // else the failed send ended it
        return;
    }

    publicKeys_ = std::move(keys);
    SshKeys& k = *publicKeys_;
    int small = std::min(k.serverKey.bytes, k.hostKey.bytes);
    int large = std::max(k.serverKey.bytes, k.hostKey.bytes);
    // The session key is encrypted with the smaller key and that result
    // again with the larger one: both need room for PKCS #1 padding. The
    // size also travels as a 16-bit bit count.
    if (small < SESSION_KEY_SIZE + RSA_PADDING_MIN || large < small + RSA_PADDING_MIN || large * 8 > 0xFFFF) {
        protocolError("server key and host key sizes cannot hold the session key");
        return;
    }

    crypto::Md5Context md5;
    crypto::md5Init(md5);
    crypto::md5Update(md5, host.modulus.data, static_cast<uint32_t>(host.modulus.size));
    crypto::md5Update(md5, server.modulus.data, static_cast<uint32_t>(server.modulus.size));
    crypto::md5Update(md5, cookie_, sizeof cookie_);
    crypto::md5Final(sessionId_, md5);

    for (uint8_t& b : sessionKey_) b = crypto::randomByte();
    keyBlockSize_ = large;

    std::vector<char> text(static_cast<size_t>(crypto::keyTextSize(k.hostKey)));
    crypto::keyText(text.data(), k.hostKey);
    hostKeyText_ = text.data();

    const crypto::KeyFingerprint fp = crypto::keyFingerprint(k.hostKey);
    const int port = effectivePort(address_.port);
    hostKeyName_ = hostKeyValueName(typedHost_, port);
    hostKeySummary_ = std::to_string(fp.bits) + "-bit RSA1 SHA256:" + fp.sha256;
    const HostKeyVerdict verdict = classifyHostKey(hostKeyText_, hostKeyName_, typedHost_, port,
                                                   console::settings.knownHostsFile);
    hostKeyStorable_ = verdict.cacheUsable;
    if (!verdict.knownHostsProblem.empty())
        log("%s not read: %s", console::settings.knownHostsFile, verdict.knownHostsProblem.c_str());
    if (verdict.kind == HostKeyVerdictKind::UNAVAILABLE)
        log("unable to open the host key cache: %s", verdict.why.c_str());
    if (verdict.kind == HostKeyVerdictKind::KNOWN) {
        logHostKey("matched");
        sendSessionKey();
        return;
    }
    if (verdict.kind == HostKeyVerdictKind::KNOWN_FROM_KNOWN_HOSTS) {
        say("Host key found in known_hosts\r\n");
        log("host key for %s found in %s", knownHostsName(typedHost_, port).c_str(), verdict.file.c_str());
        if (hostKeyStorable_) storeHostKey(hostKeyText_, hostKeyName_);
        sendSessionKey();
        return;
    }
    const bool changed = verdict.kind == HostKeyVerdictKind::CHANGED;
    const std::string keyLines = changed ? "Cached key: " + verdict.oldFingerprint +
                                               "\r\nOffered key: SHA256:" + fp.sha256 + "\r\n"
                                         : "";
    const console::HostKeyCheck check = options_.hostKeyCheck.value_or(console::settings.hostKeyCheck);
    // A cache that cannot be read is asked about unless nothing may be
    // accepted unchecked: no key could be stored there.
    const HostKeyDecision decision = verdict.kind == HostKeyVerdictKind::UNAVAILABLE
                                         ? (check == console::HostKeyCheck::STRICT ? HostKeyDecision::REFUSE
                                                                                   : HostKeyDecision::ASK)
                                         : decideHostKey(check, changed);
    if (decision == HostKeyDecision::REFUSE) {
        say("Host key: %d-bit RSA1, fingerprint SHA256:%s\n\r", fp.bits, fp.sha256.c_str());
        say("%s\r\n", changed ? "The host key differs from the cached one" : "The host key is not cached");
        if (changed) say("Host %s, port %d\r\n%s", owner_.shown(typedHost_).c_str(), port, keyLines.c_str());
        say("Host key verification failed.\r\n");
        logHostKey("refused (hostkeycheck)");
        finish();
        return;
    }
    if (decision == HostKeyDecision::ACCEPT_STORE) {
        say("Host key of %s stored: %d-bit RSA1, fingerprint SHA256:%s\r\n", owner_.shown(hostKeyName_).c_str(),
            fp.bits, fp.sha256.c_str());
        logHostKey("accepted and stored (hostkeycheck accept-new)");
        storeHostKey(hostKeyText_, hostKeyName_);
        sendSessionKey();
        return;
    }
    say("Host key: %d-bit RSA1, fingerprint SHA256:%s\n\r", fp.bits, fp.sha256.c_str());
    say("Host key: %d-bit RSA1, fingerprint MD5:%s\n\r", fp.bits, fp.md5.c_str());
    if (verdict.kind != HostKeyVerdictKind::CHANGED) {
        const HostKeyStatus status = verdict.kind == HostKeyVerdictKind::UNAVAILABLE ? HostKeyStatus::UNAVAILABLE
                                                                                     : HostKeyStatus::NOT_CACHED;
        say("%s", hostKeyQuestion(status));
        state_ = status == HostKeyStatus::UNAVAILABLE ? ProtoState::ASK_UNAVAILABLE : ProtoState::ASK_NOT_CACHED;
        owner_.ask(Question::HOST_KEY);
        return;
    }
    if (verdict.file.empty())
        say("The cached key is entry %s of %s; 'hostkeys remove %s' deletes it.\n\r",
            owner_.shown(hostKeyName_).c_str(), owner_.shown(hostKeyCacheLocation()).c_str(),
            owner_.shown(hostKeyName_).c_str());
    else say("The other key is listed in %s.\n\r", owner_.shown(verdict.file).c_str());
    // The warning, then the host and both keys just above the question's
    // last line.
    const std::string question = hostKeyQuestion(HostKeyStatus::DIFFERENT);
    const size_t lastLine = question.rfind("\n\r") + 2;
    say("%s", question.substr(0, lastLine).c_str());
    say("Host %s, port %d\r\n%s", owner_.shown(typedHost_).c_str(), port, keyLines.c_str());
    say("%s", question.substr(lastLine).c_str());
    state_ = ProtoState::ASK_DIFFERENT;
    owner_.ask(Question::HOST_KEY);
}

void Connection::hostKeyAnswered(bool yes) {
    step([&] {
        if (yes) {
            logHostKey("accepted");
            if (state_ != ProtoState::ASK_UNAVAILABLE && hostKeyStorable_) storeHostKey(hostKeyText_, hostKeyName_);
            sendSessionKey();
        } else {
            logHostKey("refused");
            if (state_ == ProtoState::ASK_DIFFERENT) say("Host key not replaced; connection closed.\r\n");
            finish();
        }
    });
}

bool Connection::sendSessionKey() {
    uint8_t block[SESSION_KEY_SIZE];
    std::memcpy(block, sessionKey_, sizeof block);
    for (int i = 0; i < 16; ++i) block[i] ^= sessionId_[i];

    const crypto::RsaKey& server = publicKeys_->serverKey;
    const crypto::RsaKey& host = publicKeys_->hostKey;
    const crypto::RsaKey& first = host.bytes > server.bytes ? server : host;
    const crypto::RsaKey& second = host.bytes > server.bytes ? host : server;
    std::vector<uint8_t> encrypted(static_cast<size_t>(keyBlockSize_));
    std::memcpy(encrypted.data(), block, sizeof block);
    crypto::secureWipe(block, sizeof block);
    bool ok = crypto::rsaEncrypt(encrypted.data(), SESSION_KEY_SIZE, first) &&
              crypto::rsaEncrypt(encrypted.data(), first.bytes, second);
    if (!ok) {
        crypto::secureWipe(encrypted.data(), encrypted.size());
        protocolError("server key and host key sizes cannot hold the session key");
        return false;
    }

    // publicKey has made sure that the server offers one of ours.
    const int asked = askedCipher();
    const int kind = chooseCipher(asked, cipherMask_);
    if (kind != asked) say("Selected cipher not supported, falling back to %s\r\n", crypto::cipherOfKind(kind)->title);

    uint32_t length = static_cast<uint32_t>(keyBlockSize_) + 15;
    WireWriter w = beginPacket(SSH_CMSG_SESSION_KEY, length);
    w.u8(static_cast<uint8_t>(kind));
    w.bytes(cookie_, sizeof cookie_);
    w.u16(static_cast<uint16_t>(keyBlockSize_ * 8));
    w.bytes(encrypted.data(), encrypted.size());
    w.u32(0);
    crypto::secureWipe(encrypted.data(), encrypted.size());
    if (!finishPacket(w)) return false;

    publicKeys_.reset();
    cipherKind_ = kind;
    sessionCipher_ = std::make_unique<SessionCipher>(kind, sessionKey_);
    packets_.cipher = sessionCipher_.get();
    // The cipher holds what it needs; the key itself is not kept.
    crypto::secureWipe(sessionKey_, sizeof sessionKey_);
    state_ = ProtoState::SESSION_KEY_REPLY;
    return true;
}

int Connection::askedCipher() const {
    return crypto::cipherOfSetting(options_.cipher ? options_.cipher : console::settings.defaultCipher).kind;
}

void Connection::sessionKeyAccepted() {
    if (address_.userName[0]) {
        sendUserName();
        return;
    }
    owner_.status('U');
    say("login as: ");
    state_ = ProtoState::LOGIN;
    owner_.ask(Question::LOGIN);
}

void Connection::loginEntered(const char* name) {
    step([&] {
        std::snprintf(address_.userName, sizeof address_.userName, "%s", name);
        sendUserName();
    });
}

bool Connection::sendUserName() {
    size_t n = std::strlen(address_.userName);
    WireWriter w = beginPacket(SSH_CMSG_USER, static_cast<uint32_t>(n + 4));
    w.string(address_.userName, n);
    if (!finishPacket(w)) return false;
    state_ = ProtoState::USER_REPLY;
    return true;
}

void Connection::authenticationNeeded() {
    // FAILURE to the user name: authentication is needed; an identity is
    // tried first.
    if (!startRsaAuth()) passwordPrompt();
}

void Connection::passwordPrompt() {
    owner_.status('P');
    say("%s@%s's password: ", owner_.shown(address_.userName).c_str(), owner_.shown(displayHost_).c_str());
    state_ = ProtoState::PASSWORD;
    owner_.ask(Question::PASSWORD);
}

void Connection::passwordEntered(const char* password) {
    step([&] {
        // The packet's length field travels in the clear: zero bytes after
        // the password keep its length from showing, for servers that read
        // the password up to its first zero.
        const size_t length = std::strlen(password);
        const size_t sent = quirks_.noPasswordPadding ? length : paddedPasswordLength(length);
        WireWriter w = beginPacket(SSH_CMSG_AUTH_PASSWORD, static_cast<uint32_t>(sent + 4));
        w.u32(static_cast<uint32_t>(sent));
        w.bytes(password, length);
        for (size_t i = length; i < sent; ++i) w.u8(0);
        if (finishPacket(w)) state_ = ProtoState::PASSWORD_REPLY;
    });
}

void Connection::passwordRefused() {
    log("Authentification refused");
    // A server that never gives up would ask forever.
    int limit = console::settings.passwordTries;
    if (limit > 0 && ++passwordsRefused_ >= limit) {
        say("Permission denied (%d passwords refused)\r\n", passwordsRefused_);
        log("%d passwords refused - session closed", passwordsRefused_);
        if (sendDisconnect()) end();  // else the failed send ended it
        return;
    }
    say("Permission denied, please try again.\r\n");
    passwordPrompt();
}

void Connection::strangePasswordReply() {
    const uint8_t type = packets_.rxType;
    say("Strange packet received, type %d\n\r", type);
    log("Strange packet received, type %d - session closed", type);
    finish();
}

void Connection::authenticated() {
    log("Authentication successful (%s@%s)", address_.userName, displayHost_.c_str());
    owner_.status(' ');
    const int level = compressionLevel();
    if (level > 0) {
        WireWriter w = beginPacket(SSH_CMSG_REQUEST_COMPRESSION, 4);
        w.u32(static_cast<uint32_t>(level));
        if (!finishPacket(w)) return;
        state_ = ProtoState::COMPRESSION_REPLY;
        return;
    }
    ptyOrShell();
}

void Connection::ptyOrShell() {
    if (options_.pty) requestPty();
    else remoteForwardsOrShell();
}

int Connection::compressionLevel() const {
    const int setting = console::settings.compressionLevel;
    if (options_.compression) return setting > 0 ? setting : console::DEFAULT_COMPRESSION_LEVEL;
    return setting;
}

void Connection::compressionAccepted() {
    // The SUCCESS itself came uncompressed; every packet after it, both
    // ways, is compressed.
    compression_ = std::make_unique<PacketCompression>(compressionLevel());
    packets_.compression = compression_.get();
    log("compression on, level %d", compressionLevel());
    ptyOrShell();
}

void Connection::compressionRefused() {
    say("Server refused compression\r\n");
    log("server refused compression");
    ptyOrShell();
}

bool Connection::requestPty() {
    ptyTerm_ = owner_.terminalType();
    owner_.ptyRequested(ptyTerm_);
    const TerminalSize size = owner_.terminalSize();
    uint32_t length = static_cast<uint32_t>(ptyTerm_.size()) + 21;
    WireWriter w = beginPacket(SSH_CMSG_REQUEST_PTY, length);
    w.string(ptyTerm_.data(), ptyTerm_.size());
    w.u32(static_cast<uint32_t>(size.rows));
    w.u32(static_cast<uint32_t>(size.columns));
    w.u32(0);
    w.u32(0);
    w.u8(0);
    if (!finishPacket(w)) return false;
    channels_.shell = ChannelState::PTY_REQUESTED;
    state_ = ProtoState::PTY_REPLY;
    return true;
}

// Nothing but SUCCESS or FAILURE answers the pty request: anything else (a
// server compressing unasked sends 0x78, zlib's first byte) would leave
// every later packet unreadable. EXEC_SHELL has no reply to wait for.
void Connection::unexpectedPtyReply() {
    char what[64];
    std::snprintf(what, sizeof what, "unexpected reply %d to the pty request", packets_.rxType);
    protocolError(what);
}

void Connection::ptyRefused() {
    say("Server refused to allocate pty\r\n");
    remoteForwardsOrShell();
}

void Connection::ptyAccepted() { remoteForwardsOrShell(); }

void Connection::serverDisconnect() {
    constexpr size_t DISCONNECT_REASON_MAX = 256;  // a server may send a packet's worth
    WireReader r(packets_.rxData, packets_.rxDataLength);
    ByteSpan reason;
    std::string text;
    if (r.string(reason))
        text.assign(reinterpret_cast<const char*>(reason.data), std::min(reason.size, DISCONNECT_REASON_MAX));
    owner_.startLine();
    say("Server closed the connection: %s\r\n", owner_.shown(text).c_str());
    // Filtered before formatting: a NUL in the reason would end the line.
    log("server disconnect: %s", console::shownOn(text, console::LOG_CONSOLE).c_str());
    if (state_ == ProtoState::INTERACTIVE) {
        // The session ends when the server closes the connection.
        channels_.shell = ChannelState::DISCONNECTED;
        return;
    }
    log("connection to %s closed before login", displayHost_.c_str());
    end();
}

void Connection::logHostKey(const char* outcome) {
    log("host key %s: %s %s", hostKeyName_.c_str(), hostKeySummary_.c_str(), outcome);
}

}  // namespace sessions
