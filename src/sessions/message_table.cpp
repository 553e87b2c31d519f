#include "sessions/message_table.h"

#include "sessions/messages.h"

namespace sessions {

namespace {

// A row's type for "any type the state has no other row for".
constexpr int ANY_OTHER = -1;

struct Route {
    ProtoState state;
    int type;
    Connection::Handler handle;
};

}  // namespace

Connection::Handler MessageTable::find(ProtoState state, uint8_t type) {
    using S = ProtoState;
    using C = Connection;
    // A disconnect may come in any state.
    if (type == SSH_MSG_DISCONNECT && state != S::START && knows(state)) return &C::serverDisconnect;
    // Some waiting states take the next packet whatever its type, as the
    // protocol machine was first built: the public key message is not
    // checked for its type, the reply to the session key moves on on any
    // packet, the reply to the user name tells only FAILURE from the rest,
    // and anything but SUCCESS refuses compression. The replies to the
    // password, the RSA steps and the pty request name the types they take.
    // clang-format off
    static const Route ROUTES[] = {
        {S::PUBLIC_KEY,         ANY_OTHER,                         &C::publicKey},
        {S::ASK_UNAVAILABLE,    ANY_OTHER,                         &C::ignoredMessage},
        {S::ASK_DIFFERENT,      ANY_OTHER,                         &C::ignoredMessage},
        {S::ASK_NOT_CACHED,     ANY_OTHER,                         &C::ignoredMessage},
        {S::SESSION_KEY_REPLY,  ANY_OTHER,                         &C::sessionKeyAccepted},
        {S::LOGIN,              ANY_OTHER,                         &C::ignoredMessage},
        {S::USER_REPLY,         SSH_SMSG_FAILURE,                  &C::authenticationNeeded},
        {S::USER_REPLY,         ANY_OTHER,                         &C::authenticated},
        {S::RSA_CHALLENGE,      SSH_SMSG_FAILURE,                  &C::rsaKeyRefused},
        {S::RSA_CHALLENGE,      SSH_SMSG_AUTH_RSA_CHALLENGE,       &C::rsaChallenge},
        {S::RSA_CHALLENGE,      ANY_OTHER,                         &C::unexpectedRsaReply},
        {S::PASSPHRASE,         ANY_OTHER,                         &C::ignoredMessage},
        {S::RSA_RESPONSE_REPLY, SSH_SMSG_SUCCESS,                  &C::rsaAccepted},
        {S::RSA_RESPONSE_REPLY, SSH_SMSG_FAILURE,                  &C::rsaRefused},
        {S::RSA_RESPONSE_REPLY, ANY_OTHER,                         &C::unexpectedRsaReply},
        {S::PASSWORD,           ANY_OTHER,                         &C::ignoredMessage},
        {S::PASSWORD_REPLY,     SSH_SMSG_SUCCESS,                  &C::authenticated},
        {S::PASSWORD_REPLY,     SSH_SMSG_FAILURE,                  &C::passwordRefused},
        {S::PASSWORD_REPLY,     ANY_OTHER,                         &C::strangePasswordReply},
        {S::COMPRESSION_REPLY,  SSH_SMSG_SUCCESS,                  &C::compressionAccepted},
        {S::COMPRESSION_REPLY,  ANY_OTHER,                         &C::compressionRefused},
        {S::PTY_REPLY,          SSH_SMSG_SUCCESS,                  &C::ptyAccepted},
        {S::PTY_REPLY,          SSH_SMSG_FAILURE,                  &C::ptyRefused},
        {S::PTY_REPLY,          ANY_OTHER,                         &C::unexpectedPtyReply},
        {S::REMOTE_FORWARD_REPLY, SSH_SMSG_SUCCESS,                &C::remoteForwardAccepted},
        {S::REMOTE_FORWARD_REPLY, SSH_SMSG_FAILURE,                &C::remoteForwardRefused},
        {S::REMOTE_FORWARD_REPLY, ANY_OTHER,                       &C::unexpectedRemoteForwardReply},
        {S::INTERACTIVE,        SSH_SMSG_STDOUT_DATA,              &C::channelMessage},
        {S::INTERACTIVE,        SSH_SMSG_STDERR_DATA,              &C::channelMessage},
        {S::INTERACTIVE,        SSH_SMSG_EXITSTATUS,               &C::channelMessage},
        {S::INTERACTIVE,        SSH_MSG_CHANNEL_OPEN_CONFIRMATION, &C::channelMessage},
        {S::INTERACTIVE,        SSH_MSG_CHANNEL_OPEN_FAILURE,      &C::channelMessage},
        {S::INTERACTIVE,        SSH_MSG_CHANNEL_DATA,              &C::channelMessage},
        {S::INTERACTIVE,        SSH_MSG_CHANNEL_CLOSE,             &C::channelMessage},
        {S::INTERACTIVE,        SSH_MSG_CHANNEL_CLOSE_CONFIRMATION,&C::channelMessage},
        {S::INTERACTIVE,        SSH_MSG_PORT_OPEN,                 &C::channelMessage},
        {S::INTERACTIVE,        ANY_OTHER,                         &C::ignoredMessage},
    };
    // clang-format on
    Connection::Handler other = nullptr;
    for (const Route& route : ROUTES) {
        if (route.state != state) continue;
        if (route.type == type) return route.handle;
        if (route.type == ANY_OTHER) other = route.handle;
    }
    return other;
}

bool MessageTable::knows(ProtoState state) {
    switch (state) {
    case ProtoState::START:
    case ProtoState::PUBLIC_KEY:
    case ProtoState::ASK_UNAVAILABLE:
    case ProtoState::ASK_DIFFERENT:
    case ProtoState::ASK_NOT_CACHED:
    case ProtoState::SESSION_KEY_REPLY:
    case ProtoState::LOGIN:
    case ProtoState::USER_REPLY:
    case ProtoState::RSA_CHALLENGE:
    case ProtoState::PASSPHRASE:
    case ProtoState::RSA_RESPONSE_REPLY:
    case ProtoState::PASSWORD:
    case ProtoState::PASSWORD_REPLY:
    case ProtoState::COMPRESSION_REPLY:
    case ProtoState::PTY_REPLY:
    case ProtoState::REMOTE_FORWARD_REPLY:
    case ProtoState::INTERACTIVE: return true;
    }
    return false;
}

}  // namespace sessions
