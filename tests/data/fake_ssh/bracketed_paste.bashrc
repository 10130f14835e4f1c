# Start-up file of the fake shell that keeps bracketed paste on (as bash 5.1+ does by default).
bind 'set enable-bracketed-paste on'
