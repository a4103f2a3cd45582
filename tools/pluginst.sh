# The installer description both plug-in zips carry (sourced, not run): the
# Windows one for Total Commander, the Linux one for Double Commander. The
# endings the plug-in is registered for are listed here and nowhere else.
PLUGINST_EXTENSIONS=st,msa,dim,ahd,stx

# Write pluginst.inf to the path given: an ini file as Total Commander reads
# it (CRLF line ends), which Double Commander reads the same way.
pluginst_write() {
  printf '%s\r\n' \
    '[plugininstall]' \
    'description=Tarnwick - Atari ST disk images (.st, .msa, .dim, .stx and .ahd hard-disk dumps) as archives' \
    'type=wcx' \
    'file=tarnwick.wcx' \
    'defaultdir=tarnwick' \
    "defaultextension=$PLUGINST_EXTENSIONS" >"$1"
}
