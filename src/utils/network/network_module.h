#pragma once

class NetworkBackend;

// The network module's backend. The module (and Qt Network with the libraries
// under it) is opened at the first call, so none of it loads before the first
// frame. Throws GeneralException with the reason when the module cannot be opened.
NetworkBackend &networkBackend();
