# The public web roots, compiled in: the system's trust store is never read at run time.
    .section .rodata
    .global mirelo_ca_bundle
    .global mirelo_ca_bundle_end
    .balign 16
mirelo_ca_bundle:
    .incbin CA_BUNDLE_FILE
mirelo_ca_bundle_end:
    .byte 0
    .section .note.GNU-stack,"",@progbits
