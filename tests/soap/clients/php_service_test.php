<?php
// Calls ServiceTest through SoapClient: argv = base URL, CA file, then optionally certificate and key.
// Prints the result code; exits non-zero when the call fails.
[$base, $ca] = [$argv[1], $argv[2]];
$ssl = ['cafile' => $ca, 'verify_peer' => true, 'peer_name' => 'localhost'];
if ($argc > 4) {
    $ssl['local_cert'] = $argv[3];
    $ssl['local_pk'] = $argv[4];
}
$context = stream_context_create(['ssl' => $ssl]);
try {
    $client = new SoapClient($base . '/wsdl/IDraveltoWS',
        ['stream_context' => $context, 'cache_wsdl' => WSDL_CACHE_NONE, 'exceptions' => true,
         'connection_timeout' => 10]);
    $result = $client->ServiceTest();  // document/literal: the response element with its "return"
    echo is_object($result) ? $result->return : $result, "\n";
} catch (Throwable $e) {
    fwrite(STDERR, $e->getMessage() . "\n");
    exit(1);
}
