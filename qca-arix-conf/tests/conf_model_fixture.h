// Device models built by hand, as discovery would leave them, for the
// translation and apply tests.
#pragma once

#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "arix_conf_model.h"

namespace conf_fixture {

// A device of base MAC 00:11:22:33:44:f8 in DE, indoor and outdoor; radios
// and interfaces are added in discovery order and freed with the model.
class Model {
public:
    conf_device_t dev{};

    Model()
    {
        dl_list_init(&dev.controllers);
        const uint8_t mac[6] = { 0x00, 0x11, 0x22, 0x33, 0x44, 0xf8 };
        memcpy(dev.base_mac, mac, 6);
        memcpy(dev.country, "DE", 2);
        dev.installation = CONF_INSTALL_INDOOR | CONF_INSTALL_OUTDOOR;
    }
    ~Model()
    {
        for (conf_interface_t *i : ifaces_) {
            while (!dl_list_empty(&i->macs)) {
                conf_mac_t *m = dl_list_entry(i->macs.next, conf_mac_t, list);
                dl_list_del(&m->list);
                delete m;
            }
            delete i;
        }
        for (conf_controller_t *c : radios_)
            delete c;
    }
    Model(const Model &) = delete;
    Model &operator=(const Model &) = delete;

    // A 5 GHz radio (a, n, ac at 80 MHz, channel 36) or, with five = false,
    // a 2.4 GHz one (b, g, n at 20 MHz, channel 6); two chains.
    conf_controller_t *radio(const char *name, bool five = true)
    {
        auto *c = new conf_controller_t{};
        snprintf(c->name, sizeof c->name, "%s", name);
        dl_list_init(&c->interfaces);
        c->device = &dev;
        c->band = five ? CONF_BAND_5GHZ : CONF_BAND_24GHZ;
        c->mode = five ? CONF_MODE_11A | CONF_MODE_11N | CONF_MODE_11AC
                       : CONF_MODE_11B | CONF_MODE_11G | CONF_MODE_11N;
        c->bandwidth = five ? CONF_BW_80 : CONF_BW_20;
        c->channel = five ? 36 : 6;
        c->tx_power = 20;
        c->spatial_streams = 2;
        c->tx_antenna = c->rx_antenna = 3;
        c->beacon_interval = 100;
        c->bgscan_interval = 3600;
        dl_list_add_tail(&dev.controllers, &c->list);
        radios_.push_back(c);
        return c;
    }

    // An open access point.
    conf_interface_t *ap(conf_controller_t *radio, const char *name, const char *ssid)
    {
        conf_interface_t *i = add(radio, name);
        i->type = CONF_IF_ACCESS_POINT;
        snprintf(i->ssid, sizeof i->ssid, "%s", ssid);
        i->security.akm = CONF_AKM_NONE;
        i->dtim = 2;
        i->hard_limit = 64;
        i->wmm = 1;
        return i;
    }

    // A WPA2-PSK access point (rsn, aes-ccmp, passphrase).
    conf_interface_t *wpa2(conf_controller_t *radio, const char *name, const char *ssid, const char *pass)
    {
        conf_interface_t *i = ap(radio, name, ssid);
        i->security.akm = CONF_AKM_PSK;
        i->security.framework = CONF_FRAMEWORK_RSN;
        i->security.ciphers = CONF_CIPHER_AES_CCMP;
        snprintf(i->security.passphrase, sizeof i->security.passphrase, "%s", pass);
        return i;
    }

    conf_interface_t *station(conf_controller_t *radio, const char *name, const char *ssid, const char *pass)
    {
        conf_interface_t *i = add(radio, name);
        i->type = CONF_IF_STATION;
        snprintf(i->sta_ssid, sizeof i->sta_ssid, "%s", ssid);
        snprintf(i->sta_passphrase, sizeof i->sta_passphrase, "%s", pass);
        return i;
    }

    void allow(conf_interface_t *iface, std::initializer_list<uint8_t> mac)
    {
        auto *m = new conf_mac_t{};
        size_t k = 0;
        for (uint8_t b : mac)
            if (k < 6)
                m->mac[k++] = b;
        m->iface = iface;
        dl_list_add_tail(&iface->macs, &m->list);
    }

    // Takes the interface out of its radio (it is still freed with the model).
    void remove(conf_interface_t *iface) { dl_list_del(&iface->list); }

private:
    conf_interface_t *add(conf_controller_t *radio, const char *name)
    {
        auto *i = new conf_interface_t{};
        snprintf(i->name, sizeof i->name, "%s", name);
        dl_list_init(&i->macs);
        i->controller = radio;
        dl_list_add_tail(&radio->interfaces, &i->list);
        ifaces_.push_back(i);
        return i;
    }

    std::vector<conf_controller_t *> radios_;
    std::vector<conf_interface_t *> ifaces_;
};

} // namespace conf_fixture
