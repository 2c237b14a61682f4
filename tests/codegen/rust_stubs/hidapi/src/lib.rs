//! The hidapi 2 names the generated Rust samples call, with their
//! signatures; bodies do nothing. Only `cargo check` builds against it.
use std::fmt;

#[derive(Debug)]
pub enum HidError {
    HidApiError { message: String },
}

impl fmt::Display for HidError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "{self:?}")
    }
}

impl std::error::Error for HidError {}

pub type HidResult<T> = Result<T, HidError>;

pub struct HidApi;

pub struct HidDevice;

impl HidApi {
    pub fn new() -> HidResult<Self> {
        Ok(HidApi)
    }
    pub fn open(&self, _vid: u16, _pid: u16) -> HidResult<HidDevice> {
        Ok(HidDevice)
    }
}

impl HidDevice {
    pub fn write(&self, data: &[u8]) -> HidResult<usize> {
        Ok(data.len())
    }
    pub fn send_feature_report(&self, _data: &[u8]) -> HidResult<()> {
        Ok(())
    }
    pub fn read_timeout(&self, _buf: &mut [u8], _timeout: i32) -> HidResult<usize> {
        Ok(0)
    }
    pub fn get_feature_report(&self, _buf: &mut [u8]) -> HidResult<usize> {
        Ok(0)
    }
}
