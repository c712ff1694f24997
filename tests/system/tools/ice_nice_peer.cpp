// The far end of an OCS call's connectivity checks: libnice in its OC2007 mode, with two components
// (RTP and RTCP) on one loopback address.
//
//   ice_nice_peer ADDRESS
//
// It prints its host candidates, "candidate COMPONENT USERNAME PASSWORD ADDRESS PORT", then "gathered".
// It reads the remote candidates in the same form with "remote" in front, one a line, and "go" after
// the last. It then prints "ready COMPONENT" once a component's checks have succeeded, and
// "data COMPONENT TEXT" for every datagram it receives, which it sends back with "echo:" in front; an
// RTP packet is only noted, as "rtp COMPONENT LENGTH".
// End of input ends it. It is the controlling agent: the dialect has no nomination, so our side never
// nominates, and libnice reports a component ready once it has chosen a pair itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <agent.h>
#include <gio/gio.h>

namespace {

NiceAgent* agent;
guint stream;
GMainLoop* loop;
GSList* remotes;

void on_gathered(NiceAgent* source, guint stream_id, gpointer data) {
    (void)data;
    for (guint component = 1; component <= 2; ++component) {
        GSList* candidates = nice_agent_get_local_candidates(source, stream_id, component);
        for (GSList* at = candidates; at; at = at->next) {
            NiceCandidate* candidate = static_cast<NiceCandidate*>(at->data);
            if (candidate->transport != NICE_CANDIDATE_TRANSPORT_UDP) continue;
            gchar address[NICE_ADDRESS_STRING_LEN];
            nice_address_to_string(&candidate->addr, address);
            printf("candidate %u %s %s %s %u\n", component, candidate->username, candidate->password, address,
                   nice_address_get_port(&candidate->addr));
        }
        g_slist_free_full(candidates, (GDestroyNotify)nice_candidate_free);
    }
    printf("gathered\n");
    fflush(stdout);
}

void on_state(NiceAgent* source, guint stream_id, guint component, guint state, gpointer data) {
    (void)source, (void)stream_id, (void)data;
    if (state == NICE_COMPONENT_STATE_READY) {
        printf("ready %u\n", component);
        fflush(stdout);
    }
}

void on_receive(NiceAgent* source, guint stream_id, guint component, guint length, gchar* bytes,
                gpointer data) {
    (void)data;
    constexpr unsigned char rtp_version_2 = 0x80;
    if (length >= 12 && (static_cast<unsigned char>(bytes[0]) & 0xc0) == rtp_version_2) {
        printf("rtp %u %u\n", component, length);
        fflush(stdout);
        return;
    }
    printf("data %u %.*s\n", component, (int)length, bytes);
    fflush(stdout);
    gchar* echo = g_strdup_printf("echo:%.*s", (int)length, bytes);
    nice_agent_send(source, stream_id, component, strlen(echo), echo);
    g_free(echo);
}

void add_remote(const char* line) {
    guint component = 0, port = 0;
    char user[512], password[512], address[128];
    if (sscanf(line, "remote %u %511s %511s %127s %u", &component, user, password, address, &port) != 5)
        return;
    NiceCandidate* candidate = nice_candidate_new(NICE_CANDIDATE_TYPE_HOST);
    candidate->component_id = component;
    candidate->stream_id = stream;
    candidate->transport = NICE_CANDIDATE_TRANSPORT_UDP;
    candidate->priority = 1;
    candidate->username = g_strdup(user);
    candidate->password = g_strdup(password);
    g_strlcpy(candidate->foundation, "1", sizeof candidate->foundation);
    nice_address_set_from_string(&candidate->addr, address);
    nice_address_set_port(&candidate->addr, port);
    remotes = g_slist_append(remotes, candidate);
}

gboolean on_input(GIOChannel* input, GIOCondition condition, gpointer data) {
    (void)condition, (void)data;
    gchar* line = NULL;
    if (g_io_channel_read_line(input, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
        g_main_loop_quit(loop);
        return FALSE;
    }
    if (g_str_has_prefix(line, "remote ")) {
        add_remote(line);
    } else if (g_str_has_prefix(line, "go")) {
        for (guint component = 1; component <= 2; ++component) {
            GSList* of_component = NULL;
            for (GSList* at = remotes; at; at = at->next)
                if (static_cast<NiceCandidate*>(at->data)->component_id == component)
                    of_component = g_slist_append(of_component, at->data);
            nice_agent_set_remote_candidates(agent, stream, component, of_component);
            g_slist_free(of_component);
        }
    }
    g_free(line);
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: ice_nice_peer ADDRESS\n");
        return 2;
    }
    loop = g_main_loop_new(NULL, FALSE);
    agent = nice_agent_new(g_main_loop_get_context(loop), NICE_COMPATIBILITY_OC2007);
    g_object_set(agent, "controlling-mode", TRUE, "ice-tcp", FALSE, "upnp", FALSE, NULL);
    NiceAddress local;
    nice_address_init(&local);
    nice_address_set_from_string(&local, argv[1]);
    nice_agent_add_local_address(agent, &local);
    stream = nice_agent_add_stream(agent, 2);
    g_signal_connect(agent, "candidate-gathering-done", G_CALLBACK(on_gathered), NULL);
    g_signal_connect(agent, "component-state-changed", G_CALLBACK(on_state), NULL);
    for (guint component = 1; component <= 2; ++component)
        nice_agent_attach_recv(agent, stream, component, g_main_loop_get_context(loop), on_receive, NULL);
    nice_agent_gather_candidates(agent, stream);

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
    g_main_loop_run(loop);
    g_slist_free_full(remotes, (GDestroyNotify)nice_candidate_free);
    g_object_unref(agent);
    return 0;
}
