// How the program's HTTPS client words the failures these fakes can stage (a connection dropped
// before the head or inside the body, a certificate it does not trust): curl's text of the
// failure, then its own detail in brackets. Tests compare the whole error with it.

export const emptyReply = 'Server returned nothing (no headers, no data) (Empty reply from server)';

// An answer that announced `missing` bytes more than it sent before the connection closed.
export const cutShort = (missing) => `Transferred a partial file (transfer closed with ${missing} bytes remaining to read)`;

// A peer whose certificate does not verify, with OpenSSL's reason.
export const untrustedPeer = (reason) =>
  `SSL peer certificate or SSH remote key was not OK (SSL certificate problem: ${reason})`;
