# The window's default icon (32 x 32 PNG), compiled in.
    .section .rodata
    .global mirelo_window_icon
    .global mirelo_window_icon_end
mirelo_window_icon:
    .incbin WINDOW_ICON_FILE
mirelo_window_icon_end:
    .section .note.GNU-stack,"",@progbits
