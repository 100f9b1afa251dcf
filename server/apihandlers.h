// Endpoints of the account, address book, storage folders, recipients and
// plan checks, versions, the two completing calls (send to recipients,
// place into a folder), the plain-HTTP connection test and the signed web
// page.
#pragma once

class GuardedServer;
class ServerContext;

void registerApiHandlers(GuardedServer &server, ServerContext &context);
void registerTouchHandlers(GuardedServer &server, ServerContext &context);
