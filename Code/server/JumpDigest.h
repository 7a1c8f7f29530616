#pragma once

// The fixed end of the signed jump digest: MD5 of
// "<t_k>_<session id>_<user id>_<suffix>". The client signs jump links with it
// and the local service checks them with it, so both read this one constant.
namespace JumpDigest {

inline constexpr char Suffix[] = "ixouhnposp";

} // namespace JumpDigest
