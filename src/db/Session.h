#pragma once
// Private to the data layer: what every attachment does before it is handed out. It
// reads the server's version, refuses a server this program cannot work with, and asks
// a Firebird 4.0 or newer server for Firebird 3's types where that is exact:
//
// - TIME and TIMESTAMP WITH TIME ZONE (CURRENT_TIME, CURRENT_TIMESTAMP) as the time of
//   day without a zone, in the session's zone, as Firebird 3 gives them ("TIME ZONE TO
//   LEGACY"): the same value Firebird 3 would give;
// - with a Firebird 3 client only, which cannot read the new types at all,
//   NUMERIC/DECIMAL of 19 to 38 digits (INT128) as NUMERIC(18) ("INT128 TO LEGACY"): a
//   value that does not fit 18 digits is then the server's numeric overflow, never a
//   wrong number. A Firebird 4 or newer client reads INT128 itself (FbStatement).
//
// DECFLOAT is not narrowed: the only Firebird 3 type it could become is DOUBLE
// PRECISION, which is not exact. A Firebird 4 or newer client reads it exactly; a
// Firebird 3 client refuses a statement that returns it ("Data type unknown"), and the
// error says why.

#include <firebird/Interface.h>

#include "db/ServerVersion.h"

namespace plat::fb {

class Status;

// The version the server gives; throws UnsupportedServer (the attachment is left to
// the caller to detach) or a Firebird exception from the session's statements.
ServerVersion startSession(Status &st, Firebird::IAttachment *att);

}  // namespace plat::fb
