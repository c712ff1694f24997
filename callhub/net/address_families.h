// The address families that the base uses, both on: every client that resolves a name or opens a socket
// asks for the families named here.
#pragma once

extern bool system_ipv4, system_ipv6;
