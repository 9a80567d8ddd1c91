// Reads the working configuration back through a fresh libostrel session
// with the radio configuration program's own discovery, and prints the
// model it builds, one line per radio and per interface: "key=value"
// words, texts in hexadecimal so that every byte shows.  Exit status 0
// when discovery built the model, 1 when it refused the configuration.
// A test helper, never installed; the values it prints are test data.
#include <stdio.h>

#include <string>

#include "arix_conf.h"

namespace {

std::string hex(const char *text, size_t size)
{
    std::string out;
    char byte[3];
    for (size_t i = 0; i < size && text[i]; i++) {
        snprintf(byte, sizeof(byte), "%02x", static_cast<unsigned char>(text[i]));
        out += byte;
    }
    return out.empty() ? "-" : out;
}

template <size_t N> std::string hex(const char (&field)[N])
{
    return hex(field, N);
}

void print_interface(const conf_interface_t *i)
{
    const conf_security_t &s = i->security;
    printf("iface name=%s phy=%s disable=%u bridge=%s type=%u ssid=%s akm=%u ft-akm=%u transition=%s "
           "framework=%u ciphers=%u wpav1-ciphers=%u pmf=%u passphrase=%s radius-server=%s "
           "radius-port=%u radius-secret=%s dtim=%u hard-limit=%u soft-limit=%u hidden=%u wmm=%u\n",
           i->name, i->controller->name, i->disable, hex(i->bridge).c_str(), i->type, hex(i->ssid).c_str(), s.akm,
           s.ft_akm, hex(s.transition_ifname).c_str(), s.framework, s.ciphers, s.wpav1_ciphers, s.pmf,
           hex(s.passphrase).c_str(), hex(s.auth_server).c_str(), s.auth_port, hex(s.auth_secret).c_str(), i->dtim,
           i->hard_limit, i->soft_limit, i->hidden_ssid, i->wmm);
}

} // namespace

int main()
{
    ostrel_t *session = nullptr;
    if (ostrel_init(&session) != OSTREL_SUCCESS) {
        fprintf(stderr, "no session\n");
        return 2;
    }
    conf_device_t *device = discover(session);
    ostrel_free(session);
    if (!device) {
        fprintf(stderr, "discovery refused the configuration\n");
        return 1;
    }
    printf("device country=%s installation=%u\n", hex(device->country, sizeof(device->country)).c_str(),
           device->installation);
    conf_controller_t *c;
    dl_list_for_each(c, &device->controllers, conf_controller_t, list)
    {
        printf("radio name=%s disable=%u band=%u mode=%u channel=%u bandwidth=%u tx-power=%u\n", c->name,
               c->disable, c->band, c->mode, c->channel, c->bandwidth, c->tx_power);
        conf_interface_t *i;
        dl_list_for_each(i, &c->interfaces, conf_interface_t, list) print_interface(i);
    }
    device_deinit(device);
    return 0;
}
