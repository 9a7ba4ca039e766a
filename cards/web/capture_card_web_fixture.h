#pragma once

// The fixture mode of web cards ("TessaronWebCardFixture"): tests serve their
// pages on loopback, so while it is on the address check, the reader and its
// proxy admit localhost, 127.0.0.1 and ::1 as well; every other refusal
// stays. Off in the application: only the test programs switch it on.

namespace tessaron::CaptureCardWebFixture {

bool active();
void enableForTests(bool on);

} // namespace tessaron::CaptureCardWebFixture
