#!/usr/bin/env python3
"""Independent AES-256-GCM reference (python3-cryptography) for the settings-file vector.

Prints the file bytes, as hex, that the default key and nonce give for the default document.
"""
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

KEY = b"Orchard-Lantern-Quiet-Meadow-042"
NONCE = b"PlumNectar#7"
DOCUMENT = (
    b'{"access_token":null,"refresh_token":null,"theme":"Dark","connection_mode":"Intelligent",'
    b'"last_server_id":null,"auto_select_server":true,'
    b'"proxy_mode":{"tun_enabled":true,"mixed_enabled":false,"mixed_port":1080},'
    b'"language":"System","window_position":null}'
)

if __name__ == "__main__":
    print(AESGCM(KEY).encrypt(NONCE, DOCUMENT, None).hex())
