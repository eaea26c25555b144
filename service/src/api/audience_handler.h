// The audience API's handler: a bearer token signs in, a range of UTC days
// picks the figures.
#pragma once

#include "handler.h"
#include "site.h"

// The audience figures for the UTC days `from` to `to` ("YYYY-MM-DD"), for
// a client that signs in with a bearer token; not found where the vendor
// set no tokens.
void audience(const Site &site, const Request &request, const std::string &client,
              const std::string &from, const std::string &to, Respond respond);
