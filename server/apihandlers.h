// Endpoints of the account, address book, storage folders, recipients and
// plan checks, versions, the two completing calls (send to recipients,
// place into a folder), the plain-HTTP connection test and the signed web
// page.
#pragma once

namespace httplib {
class Server;
}
class ServerContext;

void registerApiHandlers(httplib::Server &server, ServerContext &context);
void registerTouchHandlers(httplib::Server &server, ServerContext &context);
