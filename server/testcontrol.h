// Test control (only with --test-control, only from loopback): read what the
// server recorded (deliveries, stored and placed files, request counters),
// arm faults for the next requests of an endpoint, set the versions list,
// change an account's plan, corrupt a stored file, forget in-memory state.
#pragma once

class GuardedServer;
class ServerContext;

void registerTestControl(GuardedServer &server, ServerContext &context);
